/*
 * Checks when currentError treats an error as news and when it writes a Warn line. The tests feed
 * Update a series of errors, move a fake clock by hand where time matters, and compare the
 * returned flag and the captured lines. The two are separate: an unchanged error can be logged
 * again and still return false. Lines() empties the capture, so a check sees only what came since
 * the previous one.
 */
#include "agents/common/current_error.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "log/capture.h"

namespace lk::common {
namespace {

using log::LogLevel;
using log::testing::Captured;
using log::testing::kHeader;
using log::testing::Pid;
using std::chrono::minutes;
using std::chrono::seconds;

class CurrentErrorTest : public log::testing::LogTest {
 protected:
  static Captured Warn(const std::string& text) { return {LogLevel::Warn, kHeader + "[WARN] " + Pid() + text + "\n"}; }
  static Captured Debug(const std::string& text) { return {LogLevel::Debug, kHeader + "[DEBUG] " + Pid() + text + "\n"}; }

  // Moving this clock leaves the expected header alone: the line repeated after ten minutes is
  // still matched with kHeader.
  FakeClock clock{log::testing::TestTime()};
};

TEST_F(CurrentErrorTest, ANewErrorAtOnceTheSameOneOncePerInterval) {
  currentError e("ConnectToDB: ", minutes(10), true, clock);
  EXPECT_TRUE(e.Update(Error("HTTP 500 can't get credentials: x")));
  clock.Advance(minutes(9) + seconds(59));
  EXPECT_FALSE(e.Update(Error("HTTP 500 can't get credentials: x")));
  EXPECT_EQ(Lines(), std::vector<Captured>{Warn("ConnectToDB: HTTP 500 can't get credentials: x")});

  clock.Advance(seconds(1));  // ten minutes since the line
  EXPECT_FALSE(e.Update(Error("HTTP 500 can't get credentials: x")));
  clock.Advance(minutes(5));  // counted from the repeated line
  EXPECT_FALSE(e.Update(Error("HTTP 500 can't get credentials: x")));
  EXPECT_EQ(Lines(), std::vector<Captured>{Warn("ConnectToDB: HTTP 500 can't get credentials: x")});

  // Only the latest error is remembered, so going back to the first one counts as new.
  EXPECT_TRUE(e.Update(Error("timeout")));
  EXPECT_TRUE(e.Update(Error("HTTP 500 can't get credentials: x")));
  EXPECT_EQ(Lines(), (std::vector<Captured>{Warn("ConnectToDB: timeout"),
                                            Warn("ConnectToDB: HTTP 500 can't get credentials: x")}));
}

TEST_F(CurrentErrorTest, ErrorsWithCodesCompareByCode) {
  currentError e("p: ", minutes(10), true, clock);
  EXPECT_TRUE(e.Update(Error("first text", 7)));
  EXPECT_FALSE(e.Update(Error("other text", 7)));
  EXPECT_TRUE(e.Update(Error("other text", 8)));
  EXPECT_EQ(Lines(), (std::vector<Captured>{Warn("p: first text"), Warn("p: other text")}));
}

TEST_F(CurrentErrorTest, AGoneErrorIsForgottenUnlessSticky) {
  // The clock stands still here. With sticky set the second "down" is a repeat within ten minutes,
  // so one line; without it that error is new again, so two.
  for (const bool sticky : {true, false}) {
    SCOPED_TRACE(sticky);
    currentError e("p: ", minutes(10), sticky, clock);
    EXPECT_TRUE(e.Update(Error("down")));
    EXPECT_FALSE(e.Update(Error()));
    EXPECT_EQ(e.Update(Error("down")), !sticky);
    EXPECT_EQ(Lines().size(), sticky ? 1u : 2u);
  }
}

TEST_F(CurrentErrorTest, AZeroIntervalRepeatsAtDebug) {
  // Debug lines must be let through here, or the repeats would not be captured.
  SetLevel(LogLevel::Debug);
  currentError e("p: ", Duration::zero(), true, clock);
  EXPECT_TRUE(e.Update(Error("down")));
  EXPECT_FALSE(e.Update(Error("down")));
  EXPECT_FALSE(e.Update(Error("down")));
  EXPECT_EQ(Lines(), (std::vector<Captured>{Warn("p: down"), Debug("p: down"), Debug("p: down")}));
}

}  // namespace
}  // namespace lk::common
