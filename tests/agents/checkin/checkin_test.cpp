#include "agents/checkin/checkin.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

#include "log/capture.h"

namespace lk::checkin {
namespace {

class CheckinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetForTesting();
    SetClockForTesting(&clock_);
  }
  void TearDown() override { SetClockForTesting(nullptr); }
  FakeClock clock_{TimePoint(std::chrono::seconds(1700000000))};
};

TEST_F(CheckinTest, ExitWordDependsOnThePreviousWord) {
  const struct {
    const char* previous;
    const char* want;
  } cases[] = {
      {"", kExitedOK},          {kOK, kExitedOK},      {kStarted, kExitedOK}, {kExitedOK, kExitedOK},
      {kWarn, kExitedWarn},     {kExitedWarn, kExitedWarn},
      {kError, kExited},        {kTimeout, kExited},   {kUnfinished, kExited},
  };
  for (const auto& c : cases) {
    ResetForTesting();
    if (*c.previous) Update("task", c.previous, "");
    EXPECT_EQ(Update("task", kExited, ""), c.want) << "after " << c.previous;
  }
}

TEST_F(CheckinTest, StateRecordsWordsAndStamps) {
  auto s = StartWithTimeout("getStatus", Duration::zero());
  EXPECT_EQ(s->Name(), "getStatus");
  EXPECT_EQ(s->Get(), kStarted);
  clock_.Advance(std::chrono::milliseconds(2500));
  s->Error("boom");
  auto rec = Tasks().at("getStatus");
  EXPECT_EQ(rec.Status, kError);
  EXPECT_EQ(rec.Event, "boom");
  EXPECT_EQ(rec.Ts, 1700000002u);
  EXPECT_TRUE(s->CondOk());
  EXPECT_FALSE(s->CondOk());
  s->Exit();
  EXPECT_EQ(Tasks().at("getStatus").Status, kExitedOK);
  EXPECT_THROW(s->Ok(), std::logic_error);
}

TEST_F(CheckinTest, CallbackSeesStoredWords) {
  auto s = StartWithTimeout("t", Duration::zero());
  std::vector<std::string> seen;
  s->Subscribe([&](const std::string& w) { seen.push_back(w); });
  s->Ok();
  s->Warn("slow");
  s->Exit();
  EXPECT_EQ(seen, (std::vector<std::string>{kOK, kWarn, kExitedWarn}));
}

TEST_F(CheckinTest, ExitDuringUnwindingRecordsErrorFirst) {
  auto s = StartWithTimeout("t", Duration::zero());
  s->Ok();
  std::vector<std::string> seen;
  s->Subscribe([&](const std::string& w) { seen.push_back(w); });
  try {
    ExitGuard guard(s);
    throw std::runtime_error("task failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(seen, (std::vector<std::string>{kError, kExited}));
}

// A clean-up that fails while an exception passes must not end the process:
// the failure is logged and the first exception goes on to the robust runner.
TEST_F(CheckinTest, FailingExitDuringUnwindingLetsTheExceptionPass) {
  const struct {
    const char* name;
    std::function<void(State&)> prepare;
    const char* why;
  } cases[] = {
      {"exited already", [](State& s) { s.Exit(); }, "checkin Exited for exited t"},
      {"callback throws",
       [](State& s) { s.Subscribe([](const std::string&) { throw std::runtime_error("callback failed"); }); },
       "callback failed"},
  };
  auto capture = std::make_unique<log::testing::CaptureOutput>();
  log::testing::CaptureOutput* lines = capture.get();
  std::unique_ptr<log::Output> saved = log::SetOutput(std::move(capture));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = StartWithTimeout("t", Duration::zero());
    c.prepare(*s);
    std::string caught;
    try {
      ExitGuard guard(s);
      throw std::runtime_error("task failed");
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    EXPECT_EQ(caught, "task failed");
    const auto logged = lines->Take();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, log::LogLevel::Warn);
    EXPECT_NE(logged[0].line.find(std::string("checkin exit of t failed while an exception passes: ") + c.why),
              std::string::npos)
        << logged[0].line;
  }
  log::SetOutput(std::move(saved));
}

TEST_F(CheckinTest, FailingExitWithoutAnExceptionThrowsOn) {
  auto s = StartWithTimeout("t", Duration::zero());
  s->Exit();
  EXPECT_THROW({ ExitGuard guard(s); }, std::logic_error);
}

}  // namespace
}  // namespace lk::checkin
