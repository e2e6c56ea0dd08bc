/*
 * Checks how a feature follows a check-in state: MirrorCheckin subscribes a callback, and each
 * word passed to it becomes a feature state, severity and text. Two tests use a stub that hands
 * the callback to the test, so any word can be sent, even an unknown one. The last test drives a
 * real check-in state through its own methods. Features, clock and check-ins are process-wide and
 * are reset after each test.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "agents/checkin/checkin.h"
#include "agents/features/features.h"
#include "log/capture.h"

namespace lk::features {
namespace {

using log::LogLevel;
using log::testing::Captured;

// A check-in state that only keeps the callback, so that a test can call it
// with any word.
class CallbackState : public checkin::State {
 public:
  bool CondOk() override { return false; }
  void Error(const std::string&) override {}
  void Exit() override {}
  std::string Get() override { return ""; }
  const std::string& Name() const override { return name_; }
  void Ok() override {}
  // Keeps just the latest callback and doesn't call it, so nothing reaches the feature until a
  // test does so itself.
  void Subscribe(std::function<void(const std::string&)> cb) override { cb_ = std::move(cb); }
  void Unfinished(const std::string&) override {}
  void Warn(const std::string&) override {}

  std::function<void(const std::string&)> cb_;

 private:
  // Name() returns a reference, so the string has to live as long as the object.
  std::string name_ = "sendQuerySamplesToAPI";
};

class MirrorTest : public log::testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    ResetForTesting();
    SetClockForTesting(&stamps_);
  }
  void TearDown() override {
    ResetForTesting();
    SetClockForTesting(nullptr);
    // The last test starts a real check-in state, which must not carry over into other tests.
    checkin::ResetForTesting();
    LogTest::TearDown();
  }

  FakeClock stamps_{log::testing::TestTime()};
};

TEST_F(MirrorTest, EveryStoredCheckinWordHasAFeatureState) {
  const struct {
    const char* word;
    const char* state;
    const char* severity;
    const char* extra;
  } cases[] = {
      {"Started", "Initializing", "info", ""},
      {"OK", "Ok", "info", ""},
      {"Warn", "TemporaryFailure", "warn", ""},
      {"Error", "TemporaryFailure", "warn", ""},
      {"Timeout", "TemporaryFailure", "warn", "timeout"},
      {"Unfinished", "TemporaryFailure", "warn", "incorrect or missing db credentials"},
      {"ExitedOK", "Cancelled", "info", ""},
      {"ExitedWarn", "Failed", "error", ""},
      {"Exited", "Failed", "error", ""},
  };
  for (const auto& c : cases) {
    ResetForTesting();
    CallbackState state;
    // The returned handle is dropped at once; the word sent below must still reach the registered
    // feature.
    Register("Query Samples", "Query samples")->MirrorCheckin(state);
    // Stops here if nothing subscribed, since calling an empty std::function throws.
    ASSERT_TRUE(state.cb_);
    state.cb_(c.word);
    const auto list = List();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].State, c.state) << c.word;
    EXPECT_EQ(list[0].Severity, c.severity) << c.word;
    EXPECT_EQ(list[0].StateExtra, c.extra) << c.word;
  }
  // Every word in the table is known, so none of them may cause the warning that the next test
  // expects.
  EXPECT_TRUE(Lines().empty());
}

TEST_F(MirrorTest, UnknownWordIsLoggedAndChangesNothing) {
  CallbackState state;
  auto f = Register("Query Samples", "Query samples");
  f->MirrorCheckin(state);
  // Moves the feature away from its initial state first, so that "Ok" afterwards proves the
  // unknown word neither changed nor reset it.
  state.cb_("OK");
  state.cb_("Paused");
  EXPECT_EQ(List()[0].State, "Ok");
  EXPECT_EQ(Lines(), (std::vector<Captured>{
                         {LogLevel::Warn, log::testing::kHeader + "[WARN] " + log::testing::Pid() +
                                              "MirrorCheckin: unknown checkin state Paused\n"}}));
}

TEST_F(MirrorTest, FollowsARealCheckinStateUntilItExits) {
  auto f = Register("Query Samples", "Query samples");
  // Set before any report, so the first Ok() shows that mirrored words pass through the same
  // override as direct reports.
  f->OverrideOkState(ServiceState::Initializing, ServiceStateSeverity::Default, "");
  auto state = checkin::StartWithTimeout("sendQuerySamplesToAPI", Duration::zero());
  f->MirrorCheckin(*state);
  const auto stateNow = [] { return List()[0].State; };
  EXPECT_EQ(stateNow(), "Uninitialized");  // subscribing reports nothing
  state->Ok();
  EXPECT_EQ(stateNow(), "Initializing");  // through the ok-state override
  state->Error("503");
  EXPECT_EQ(stateNow(), "TemporaryFailure");
  // Recovers from the error before exiting, because the exit word depends on the last state:
  // "ExitedOK" gives Cancelled, while "Exited" or "ExitedWarn" would give Failed.
  state->Ok();
  state->Exit();  // after "OK": "ExitedOK"
  EXPECT_EQ(stateNow(), "Cancelled");
}

}  // namespace
}  // namespace lk::features
