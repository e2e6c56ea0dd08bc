#include "agents/robustly/robustly.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "agents/robustly/average.h"
#include "log/capture.h"

namespace lk::robustly {

// Named, exported throwers, so that their frames can be found in stacks.
[[gnu::noinline]] void RobustlyTestThrower(const char* what) { throw std::runtime_error(what); }

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::vector<Duration> Repeat(Duration gap, int n) { return std::vector<Duration>(n, gap); }
std::vector<Duration> Then(std::vector<Duration> a, const std::vector<Duration>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The log fixture supplies the time zone (UTC+2, "LKT") of the give-up text.
class RunTest : public log::testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    ThrowOnGiveUpForTesting(true);
  }
  void TearDown() override {
    ThrowOnGiveUpForTesting(false);
    LogTest::TearDown();
  }

  // A body that, on its i-th run, moves the clock by gaps[i] and throws; it
  // returns once the gaps are used up.
  static std::function<void()> Body(FakeClock& clock, const std::vector<Duration>& gaps) {
    return [&clock, gaps, i = size_t{0}]() mutable {
      if (i == gaps.size()) return;
      clock.Advance(gaps[i++]);
      throw std::runtime_error("boom");
    };
  }

  FakeClock runClock_{log::testing::TestTime()};  // 2024-01-05 15:42:07.5 local
};

TEST_F(RunTest, GivesUpOnlyAfterTheAverageStaysAboveTheLimitForTheTimeOut) {
  RunOptions agent;  // the agent's options
  agent.RateLimit = 1;
  agent.Timeout = seconds(5);
  RunOptions limit55 = agent;
  limit55.RateLimit = 5.5;
  RunOptions simple = agent;
  simple.Timeout = seconds(30);
  RunOptions zeros;
  zeros.RateLimit = 0;
  zeros.Timeout = Duration::zero();

  const struct {
    const char* name;
    std::optional<RunOptions> options;
    std::vector<Duration> gaps;
    std::string want;  // the give-up text, or "ran <count>"
  } cases[] = {
      // Rate 10/s: the warm-up ends with the 11th exception (1.1 s), the
      // 61st comes 5 s after it.
      {"every 100 ms", agent, Repeat(milliseconds(100), 200),
       "giving up after 61 errors at 10.00/sec since 2024-01-05 15:42:08.6 +0200 LKT"},
      {"every 2 s", agent, Repeat(seconds(2), 200), "ran 200"},
      // 1000/s from the first exception keeps the average above 1 through
      // the warm-up and for more than 5 s after it.
      {"first exception at once", agent, Then({milliseconds(1)}, Repeat(seconds(2), 199)),
       "giving up after 14 errors at 20.24/sec since 2024-01-05 15:42:27.501 +0200 LKT"},
      // The simple average has no warm-up.
      {"simple average for 30 s", simple, Repeat(milliseconds(100), 400),
       "giving up after 301 errors at 10.00/sec since 2024-01-05 15:42:07.6 +0200 LKT"},
      // Two slow exceptions bring the average to 5, below 5.5; the time-out
      // counts again from the next fast one (3.2 s).
      {"dip below the limit restarts the time-out", limit55,
       Then(Then(Repeat(milliseconds(100), 11), Repeat(seconds(1), 2)), Repeat(milliseconds(100), 200)),
       "giving up after 64 errors at 10.00/sec since 2024-01-05 15:42:10.7 +0200 LKT"},
      // Limit 1/s and time-out 1 s; decay 1 makes the average the last rate.
      {"no options", std::nullopt, Repeat(milliseconds(100), 200),
       "giving up after 21 errors at 10.00/sec since 2024-01-05 15:42:08.6 +0200 LKT"},
      {"zeros mean defaults", zeros, Repeat(milliseconds(100), 200),
       "giving up after 21 errors at 10.00/sec since 2024-01-05 15:42:08.6 +0200 LKT"},
      // Exceptions at one instant add no rate.
      {"same instant", agent, Repeat(Duration::zero(), 50), "ran 50"},
  };
  for (const auto& c : cases) {
    FakeClock clock(log::testing::TestTime());
    std::string got;
    try {
      got = "ran " + std::to_string(robustly::Run(Body(clock, c.gaps), c.options, clock));
    } catch (const GaveUp& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST_F(RunTest, LogsEachExceptionWithTheThrowSiteStack) {
  const struct {
    const char* name;
    std::function<void()> raise;
    std::string value;
    bool throwerFrame;
  } cases[] = {
      {"std::exception", [] { RobustlyTestThrower("bad state"); }, "bad state", true},
      {"other value", [] { throw 42; }, "unknown exception", false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> logged;
    RunOptions o;
    o.PrintStack = true;
    o.Logger = [&](const std::string& text) { logged.push_back(text); };
    int runs = 0;
    const int count = robustly::Run(
        [&] {
          runClock_.Advance(seconds(1));
          if (++runs <= 2) c.raise();
        },
        o, runClock_);
    EXPECT_EQ(count, 2) << c.name;
    ASSERT_EQ(logged.size(), 2u) << c.name;
    for (const std::string& text : logged) {
      EXPECT_TRUE(text.starts_with("[robustly] " + c.value + "\n#0 ")) << text;
      EXPECT_EQ(text.find("RobustlyTestThrower") != std::string::npos, c.throwerFrame) << text;
    }
  }
  // Without PrintStack nothing is logged.
  std::vector<std::string> logged;
  RunOptions quiet;
  quiet.Logger = [&](const std::string& text) { logged.push_back(text); };
  EXPECT_EQ(robustly::Run(Body(runClock_, Repeat(seconds(1), 3)), quiet, runClock_), 3);
  EXPECT_TRUE(logged.empty());
}

TEST_F(RunTest, WaitsTheRetryDelayOnTheClock) {
  RunOptions o;
  o.RetryDelay = seconds(3);
  std::vector<TimePoint> starts;
  int count = -1;
  std::thread runner([&] {
    count = robustly::Run(
        [&] {
          starts.push_back(runClock_.Now());
          if (starts.size() == 1) throw std::runtime_error("once");
        },
        o, runClock_);
  });
  runClock_.WaitForTimers(1);
  runClock_.Advance(seconds(3));
  runner.join();
  EXPECT_EQ(count, 1);
  EXPECT_EQ(starts, (std::vector<TimePoint>{log::testing::TestTime(), log::testing::TestTime() + seconds(3)}));
}

TEST_F(RunTest, GivingUpEndsTheProcessWithStatusTwo) {
  ThrowOnGiveUpForTesting(false);
  RunOptions o;  // limit 1/s, time-out 1 s, the plain stderr logger
  o.PrintStack = true;
  EXPECT_EXIT(robustly::Run(Body(runClock_, Repeat(milliseconds(100), 100)), o, runClock_), ::testing::ExitedWithCode(2),
              "^2024/01/05 15:42:07 \\[robustly\\] boom\n#0 .*"
              "giving up after 21 errors at 10\\.00/sec since 2024-01-05 15:42:08\\.6 \\+0200 LKT\n#0 ");
}

TEST(Average, SimpleStartsAtTheFirstValue) {
  SimpleAverage a;
  a.Add(10);
  EXPECT_DOUBLE_EQ(a.Value(), 10);
  a.Add(41);
  EXPECT_DOUBLE_EQ(a.Value(), 10 * (29.0 / 31) + 41 * (2.0 / 31));
}

TEST(Average, VariableReadsZeroThroughTheWarmUp) {
  VariableAverage a(0.25);
  for (int i = 1; i <= 10; ++i) {
    a.Add(i);
    EXPECT_EQ(a.Value(), 0) << i;
  }
  a.Add(20);  // the mean of 1..10 is 5.5
  EXPECT_DOUBLE_EQ(a.Value(), 5.5 * 0.75 + 20 * 0.25);
  a.Add(0);
  EXPECT_DOUBLE_EQ(a.Value(), (5.5 * 0.75 + 20 * 0.25) * 0.75);
}

}  // namespace
}  // namespace lk::robustly
