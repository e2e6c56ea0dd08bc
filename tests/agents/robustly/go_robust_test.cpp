/*
 * Checks that GoRobust() runs a task again after an exception and that the options from
 * AgentRobustOptions() send the reports to the agent's log as warnings.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "agents/metricagent/framework.h"
#include "core/chan.h"
#include "log/capture.h"

namespace lk::metricagent {
namespace {

class GoRobustTest : public log::testing::LogTest {
 protected:
  // The robust options are global to the process; the defaults go back in so that later tests do
  // not inherit these.
  void TearDown() override {
    SetRobustOptions({});
    LogTest::TearDown();
  }
};

TEST_F(GoRobustTest, RestartsTheBodyAndLogsEachExceptionAtWarn) {
  SetRobustOptions(AgentRobustOptions(1, std::chrono::seconds(5)));
  Signal done;
  int runs = 0;  // touched by the task only until `done` closes
  GoRobust("flaky", [&] {
    if (++runs <= 2) throw std::runtime_error("flaky failed");
    done.close();
  });
  // Waits for the third run to close the signal, which also makes reading runs from this thread
  // race-free.
  done.recv();
  EXPECT_EQ(runs, 3);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) {
    EXPECT_EQ(l.level, log::LogLevel::Warn);
    EXPECT_TRUE(l.line.starts_with(log::testing::kHeader + "[WARN] " + log::testing::Pid() +
                                   "[robustly] flaky failed\n#0 "))
        << l.line;
    // The report ends with a newline of its own and the logger adds another.
    EXPECT_TRUE(l.line.ends_with("\n\n")) << l.line;
  }
}

TEST_F(GoRobustTest, AgentOptions) {
  const robustly::RunOptions o = AgentRobustOptions(2.5, std::chrono::seconds(7));
  EXPECT_EQ(o.RateLimit, 2.5);
  EXPECT_EQ(o.Timeout, std::chrono::seconds(7));
  EXPECT_EQ(o.RetryDelay, Duration::zero());
  EXPECT_TRUE(o.PrintStack);
  ASSERT_TRUE(o.Logger);
  o.Logger("[robustly] x\nstack\n");
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].line, log::testing::kHeader + "[WARN] " + log::testing::Pid() + "[robustly] x\nstack\n\n");
}

}  // namespace
}  // namespace lk::metricagent
