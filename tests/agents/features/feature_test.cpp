/*
 * Checks the feature registry through what List() publishes: a test registers a feature, reports
 * states, severities, texts and attributes on the returned handle, then reads back the published
 * strings and time stamp. The registry and its clock are shared by the whole process, so the
 * fixture resets both around each test. Time comes from a fake clock that moves only when a test
 * advances it, which makes exact stamps comparable. Calls with invalid values must throw and leave
 * the feature as it was.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "agents/features/features.h"
#include "core/ts/ts.h"
#include "log/capture.h"

namespace lk::features {
namespace {

using S = ServiceState;
using V = ServiceStateSeverity;

constexpr ts::Ts kStart = 1704462127;  // TestTime()

// Lends the registry a clock owned by the fixture. TearDown has to detach it, or the registry
// would keep a pointer to a destroyed object after the test.
class FeatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetForTesting();
    SetClockForTesting(&stamps_);
  }
  void TearDown() override {
    ResetForTesting();
    SetClockForTesting(nullptr);
  }

  // The published form of the only feature.
  apiclient::AgentFeature Only() {
    // A non-void function can't use ASSERT, so a wrong count is recorded with EXPECT and an empty
    // list yields a blank feature instead of an out-of-range access.
    const auto list = List();
    EXPECT_EQ(list.size(), 1u);
    return list.empty() ? apiclient::AgentFeature{} : list[0];
  }

  // GoogleTest builds a new fixture for each test, so every test starts again at kStart.
  FakeClock stamps_{log::testing::TestTime()};
};

TEST(Words, StatesAndSeverities) {
  // Values are plain ints so that the table can go one past each end: 0 and 10 are no states and
  // must give "?" and Info rather than fail.
  const struct {
    int value;
    const char* word;
    V severity;
  } states[] = {
      {0, "?", V::Info},
      {1, "Uninitialized", V::Info},
      {2, "Unsupported", V::Info},
      {3, "Disabled", V::Info},
      {4, "Initializing", V::Info},
      {5, "Cancelled", V::Info},
      {6, "Ok", V::Info},
      {7, "SetupRequired", V::Warn},
      {8, "TemporaryFailure", V::Warn},
      {9, "Failed", V::Error},
      {10, "?", V::Info},
  };
  for (const auto& c : states) {
    EXPECT_EQ(String(static_cast<S>(c.value)), c.word) << c.value;
    EXPECT_EQ(DefaultSeverity(static_cast<S>(c.value)), c.severity) << c.value;
  }
  // Indexed by the numeric severity. The first and last slots lie outside the three named
  // severities, hence "?".
  const char* severities[] = {"?", "info", "warn", "error", "?"};
  for (int v = 0; v < 5; ++v) EXPECT_EQ(String(static_cast<V>(v)), severities[v]) << v;
}

TEST_F(FeatureTest, RegisterStartsUninitializedAndReplacesByName) {
  Register("Query Samples", "old");
  // The second registration under the same name takes over: the list holds one "Query Samples"
  // entry, with the new description.
  auto f = Register("Query Samples", "Query samples");
  Register("DB Connection", "DB Connection");
  f->SetAttribute("default", "enabled");
  const auto list = List();
  ASSERT_EQ(list.size(), 2u);
  // Listed first although it was registered last, so the list doesn't follow the order of
  // registration.
  EXPECT_EQ(list[0].Name, "DB Connection");
  EXPECT_EQ(list[1].Name, "Query Samples");
  EXPECT_EQ(list[1].Description, "Query samples");
  EXPECT_EQ(list[1].State, "Uninitialized");
  EXPECT_EQ(list[1].Severity, "info");
  EXPECT_EQ(list[1].StateExtra, "");
  EXPECT_EQ(list[1].Attributes, (std::map<std::string, std::string>{{"default", "enabled"}}));
  EXPECT_EQ(list[1].Ts, kStart);
}

TEST_F(FeatureTest, ReportsStoreStateSeverityAndText) {
  using Step = std::function<void(Feature&)>;
  // Each case runs its steps in order on a new feature and checks only the final result.
  // V::Default picks the severity that belongs to the state, so Failed becomes "error". A text is
  // replaced only along with a state or severity change: TemporaryFailure with "timeout" and then
  // "other" keeps "timeout", but the same second report with V::Error takes "other". An override
  // replaces Ok alone, with its own severity and text, and overriding with Uninitialized removes
  // it.
  const struct {
    const char* name;
    std::vector<Step> steps;
    const char* state;
    const char* severity;
    const char* extra;
  } cases[] = {
      {"ok", {[](Feature& f) { f.SetState(S::Ok); }}, "Ok", "info", ""},
      {"explicit severity and text",
       {[](Feature& f) { f.SetStateExtra(S::SetupRequired, V::Error, "Can't connect to DB; check credentials"); }},
       "SetupRequired", "error", "Can't connect to DB; check credentials"},
      {"default severity", {[](Feature& f) { f.SetStateExtra(S::Failed, V::Default, "x"); }}, "Failed", "error", "x"},
      {"ok takes no text", {[](Feature& f) { f.SetStateExtra(S::Ok, V::Warn, "why"); }}, "Ok", "warn", ""},
      {"same state and severity keep the text",
       {[](Feature& f) { f.SetStateExtra(S::TemporaryFailure, V::Default, "timeout"); },
        [](Feature& f) { f.SetStateExtra(S::TemporaryFailure, V::Default, "other"); }},
       "TemporaryFailure", "warn", "timeout"},
      {"another severity takes the text",
       {[](Feature& f) { f.SetStateExtra(S::TemporaryFailure, V::Default, "timeout"); },
        [](Feature& f) { f.SetStateExtra(S::TemporaryFailure, V::Error, "other"); }},
       "TemporaryFailure", "error", "other"},
      {"ok override",
       {[](Feature& f) { f.OverrideOkState(S::Initializing, V::Default, ""); },
        [](Feature& f) { f.SetState(S::Ok); }},
       "Initializing", "info", ""},
      {"ok override with severity and text",
       {[](Feature& f) { f.OverrideOkState(S::Disabled, V::Warn, "off"); },
        [](Feature& f) { f.SetStateExtra(S::Ok, V::Default, "ignored"); }},
       "Disabled", "warn", "off"},
      {"override applies to ok only",
       {[](Feature& f) { f.OverrideOkState(S::Initializing, V::Default, ""); },
        [](Feature& f) { f.SetState(S::Failed); }},
       "Failed", "error", ""},
      {"override removed",
       {[](Feature& f) { f.OverrideOkState(S::Initializing, V::Default, ""); },
        [](Feature& f) { f.OverrideOkState(S::Uninitialized, V::Default, ""); },
        [](Feature& f) { f.SetState(S::Ok); }},
       "Ok", "info", ""},
      {"if: current matches",
       {[](Feature& f) { f.SetState(S::Initializing); },
        [](Feature& f) { f.SetStateIf(S::Initializing, S::Disabled, V::Default, "d"); }},
       "Disabled", "info", "d"},
      {"if: current differs",
       {[](Feature& f) { f.SetState(S::Failed); },
        [](Feature& f) { f.SetStateIf(S::Initializing, S::Disabled, V::Default, "d"); }},
       "Failed", "error", ""},
      {"if on a new feature", {[](Feature& f) { f.SetStateIf(S::Uninitialized, S::Ok, V::Default, ""); }}, "Ok", "info",
       ""},
      {"if not: current matches",
       {[](Feature& f) { f.SetState(S::Failed); },
        [](Feature& f) { f.SetStateIfNot(S::Failed, S::Ok, V::Default, ""); }},
       "Failed", "error", ""},
      {"if not: current differs",
       {[](Feature& f) { f.SetState(S::Cancelled); },
        [](Feature& f) { f.SetStateIfNot(S::Failed, S::Unsupported, V::Warn, "u"); }},
       "Unsupported", "warn", "u"},
  };
  for (const auto& c : cases) {
    // Starting from a fresh, uninitialized feature keeps an override or text from reaching the
    // next case, and the "if on a new feature" case depends on that starting state.
    ResetForTesting();
    auto f = Register("DB Connection", "DB Connection");
    for (const Step& step : c.steps) step(*f);
    const apiclient::AgentFeature got = Only();
    EXPECT_EQ(got.State, c.state) << c.name;
    EXPECT_EQ(got.Severity, c.severity) << c.name;
    EXPECT_EQ(got.StateExtra, c.extra) << c.name;
  }
}

TEST_F(FeatureTest, EveryReportAndAttributeChangeStampsTheFeature) {
  auto f = Register("DB Connection", "DB Connection");
  stamps_.Advance(std::chrono::seconds(5));
  f->SetState(S::Initializing);
  EXPECT_EQ(Only().Ts, kStart + 5);
  stamps_.Advance(std::chrono::seconds(5));
  f->SetState(S::Initializing);  // the same state again
  // Unlike a text, the stamp is renewed by a repeated report: the state is equal, but Ts moves
  // from +5 to +10.
  EXPECT_EQ(Only().Ts, kStart + 10);
  stamps_.Advance(std::chrono::seconds(5));
  f->SetAttribute("dyn", "allowed");
  EXPECT_EQ(Only().Ts, kStart + 15);
  // The clock now stands at +20 while the next three calls must leave the stamp at +15. Without
  // this step, a call that wrongly stamped the feature would go unnoticed.
  stamps_.Advance(std::chrono::seconds(5));
  f->SetAttribute("dyn", "allowed");  // unchanged: nothing happens
  f->OverrideOkState(S::Initializing, V::Default, "");
  f->SetStateIf(S::Failed, S::Ok, V::Default, "");  // condition fails
  EXPECT_EQ(Only().Ts, kStart + 15);
  f->SetAttribute("dyn", "forbidden");
  // A real change at the same clock reading does stamp +20, which shows that the clock had moved
  // during the calls above.
  EXPECT_EQ(Only().Ts, kStart + 20);
  EXPECT_EQ(Only().Attributes, (std::map<std::string, std::string>{{"dyn", "forbidden"}}));
}

TEST_F(FeatureTest, InvalidValuesAreProgrammingErrors) {
  auto f = Register("DB Connection", "DB Connection");
  // Gives the feature a known state and text, so that the end of the test can tell whether a
  // rejected call changed anything.
  f->SetStateExtra(S::TemporaryFailure, V::Default, "before");
  // Arguments are checked even where they would not take effect: current state 0 is refused
  // although it can't match, and severity 4 is refused for Ok too. Uninitialized is valid as an
  // override, where it means removal, but not as a reported state.
  const struct {
    const char* name;
    std::function<void()> call;
    const char* what;
  } cases[] = {
      {"back to uninitialized", [&] { f->SetState(S::Uninitialized); }, "invalid state"},
      {"state 0", [&] { f->SetState(static_cast<S>(0)); }, "invalid state"},
      {"state 10", [&] { f->SetState(static_cast<S>(10)); }, "invalid state"},
      {"severity 4", [&] { f->SetStateExtra(S::Ok, static_cast<V>(4), ""); }, "invalid state"},
      {"override state 10", [&] { f->OverrideOkState(static_cast<S>(10), V::Default, ""); }, "invalid state"},
      {"override severity 4", [&] { f->OverrideOkState(S::Disabled, static_cast<V>(4), ""); }, "invalid state"},
      {"if with current 0", [&] { f->SetStateIf(static_cast<S>(0), S::Ok, V::Default, ""); }, "invalid state"},
      {"if not to uninitialized",
       [&] { f->SetStateIfNot(S::Ok, S::Uninitialized, V::Default, ""); }, "invalid state"},
      {"blank attribute", [&] { f->SetAttribute("", "x"); }, "blank attributes not allowed"},
  };
  for (const auto& c : cases) {
    // Both a missing exception and a wrong message count as failures; the message tells which
    // check refused the call. The loop goes on after a failure, so every case gets reported.
    try {
      c.call();
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.what) << c.name;
    }
  }
  // Read after all the refused calls: state, text and attributes are still those from before the
  // loop, so nothing was stored ahead of a check.
  const apiclient::AgentFeature got = Only();
  EXPECT_EQ(got.State, "TemporaryFailure");
  EXPECT_EQ(got.StateExtra, "before");
  EXPECT_TRUE(got.Attributes.empty());
}

}  // namespace
}  // namespace lk::features
