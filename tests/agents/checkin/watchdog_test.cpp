#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "agents/checkin/checkin.h"
#include "log/capture.h"

namespace lk::checkin {
namespace {

using std::chrono::seconds;

// Watchdog tasks may still hold the clock briefly after a test; this one
// lives for the whole run.
FakeClock& WatchClock() {
  static FakeClock* clock = new FakeClock(log::testing::TestTime());
  return *clock;
}

class WatchdogTest : public log::testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    ResetForTesting();
    SetClockForTesting(&WatchClock());
  }
  void TearDown() override {
    SetClockForTesting(nullptr);
    LogTest::TearDown();
  }
  // Moves the watch clock by `d` and waits until the watchdog sleeps again.
  void Step(Duration d) {
    WatchClock().Advance(d);
    WatchClock().WaitForTimers(1);
  }
};

TEST_F(WatchdogTest, StaleStateTimesOutOnceAndWarnsAtMostOncePerMinute) {
  auto s = StartWithTimeout("getStatus", seconds(10));
  std::mutex mu;
  std::vector<std::string> seen;
  s->Subscribe([&](const std::string& w) {
    std::lock_guard<std::mutex> lk(mu);
    seen.push_back(w);
  });
  WatchClock().WaitForTimers(1);

  // No change for 25 s: one "Timeout" record and one warning.
  Step(seconds(10));
  Step(seconds(10));
  Step(seconds(5));
  EXPECT_EQ(Tasks().at("getStatus").Status, kTimeout);
  const std::string warning =
      log::testing::kHeader + "[WARN] " + log::testing::Pid() + "checkin timeout for getStatus\n";
  EXPECT_EQ(Lines(), (std::vector<log::testing::Captured>{{log::LogLevel::Warn, warning}}));

  // The next change clears it; the watchdog counts from that change.
  s->Ok();
  Step(seconds(5));  // 5 s after Ok: in time
  EXPECT_EQ(Tasks().at("getStatus").Status, kOK);
  // 10 s after Ok it times out again, but the last warning is less than a
  // minute old; the next one comes 60 s after the first.
  Step(seconds(5));
  EXPECT_EQ(Tasks().at("getStatus").Status, kTimeout);
  EXPECT_TRUE(Lines().empty());
  for (int i = 0; i < 3; ++i) Step(seconds(10));
  EXPECT_TRUE(Lines().empty());
  Step(seconds(10));  // the first pass a minute or more after the first warning
  EXPECT_EQ(Lines().size(), 1u);

  s->Exit();
  EXPECT_EQ(Tasks().at("getStatus").Status, kExited);
  std::lock_guard<std::mutex> lk(mu);
  EXPECT_EQ(seen, (std::vector<std::string>{kTimeout, kOK, kTimeout, kExited}));
}

TEST_F(WatchdogTest, NoWatchdogWithoutATimeout) {
  auto s = StartWithTimeout("sendEvents", Duration::zero());
  WatchClock().Advance(std::chrono::hours(1));
  EXPECT_EQ(Tasks().at("sendEvents").Status, kStarted);
  s->Exit();
}

}  // namespace
}  // namespace lk::checkin
