#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agents/features/features.h"
#include "core/ts/ts.h"
#include "log/capture.h"

namespace lk::features {
namespace {

using apiclient::AgentFeature;
using log::LogLevel;
using S = ServiceState;

constexpr ts::Ts kStart = 1704462127;  // TestTime(), 0x6598072f

struct Call {
  uint64_t hostId;
  std::string agent;
  std::vector<AgentFeature> list;
};

// Feature changes by second (relative to kStart), made before that second's tick.
using Actions = std::map<int, std::function<void()>>;

// SendLoop in a thread of its own, started at kStart on `stamps`, fed one
// tick at a time through a real queue, publishing into a recorder.
class Loop {
 public:
  Loop(FakeClock& stamps, bool withPublisher = true) : stamps_(stamps) {
    Publisher publish;
    if (withPublisher) {
      publish = [this](uint64_t hostId, const std::string& agent, const std::vector<AgentFeature>& list) {
        std::lock_guard<std::mutex> lk(mu_);
        calls_.push_back({hostId, agent, list});
        apiclient::Reply r;
        if (failing_.count(calls_.size())) {
          r.Err = Error("HTTP Status Code: 503 Service Unavailable [sending 90 bytes]");
        } else {
          r.Response = apiclient::ApiResponse{200, "200 OK", {}};
        }
        return r;
      };
    }
    runner_ = std::thread([this, publish] { SendLoop("lk-es-metrics", 7, publish, ticks_); });
    Sync();  // the loop has read its start time
  }
  ~Loop() {
    ticks_.close();
    runner_.join();
  }

  // Ticks every second from the next one through `last`, making the changes
  // due at a second before its tick; returns the seconds at which the loop
  // called the publisher.
  std::vector<int> Run(int last, const Actions& actions = {}) {
    std::vector<int> at;
    for (; second_ <= last; ++second_) {
      stamps_.Set(ts::Time(kStart + second_));
      if (const auto it = actions.find(second_); it != actions.end()) it->second();
      const size_t before = Calls().size();
      Tick(kStart + second_);
      if (Calls().size() > before) at.push_back(second_);
    }
    return at;
  }

  // Delivers the tick of second `t`; returns once the loop is done with it.
  void Tick(ts::Ts t) {
    ticks_.send(ts::Time(t));
    Sync();
  }
  // Returns once the loop is done with every tick sent and waits again. A
  // tick from long ago does nothing in the loop; sent after the loop has
  // taken the earlier ticks, it leaves the queue only when the loop comes
  // back for it (or is dropped at the send when the loop waits already).
  void Sync() {
    WaitTaken();
    ticks_.send(TimePoint{});
    WaitTaken();
  }
  void WaitTaken() {
    while (ticks_.size() != 0) std::this_thread::yield();
  }

  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lk(mu_);
    return calls_;
  }
  // The n-th call (from 1) fails.
  void Fail(size_t n) {
    std::lock_guard<std::mutex> lk(mu_);
    failing_.insert(n);
  }

  Chan<TimePoint> ticks_{4};
  int second_ = 1;

 private:
  FakeClock& stamps_;
  std::mutex mu_;
  std::vector<Call> calls_;
  std::set<size_t> failing_;
  std::thread runner_;
};

class SendLoopTest : public log::testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    ResetForTesting();
  }
  void TearDown() override {
    ResetForTesting();
    SetClockForTesting(nullptr);
    LogTest::TearDown();
  }

  // The two features of a metric agent, registered at kStart on a fresh clock.
  void RegisterBoth() {
    ResetForTesting();
    stamps_ = std::make_unique<FakeClock>(log::testing::TestTime());
    SetClockForTesting(stamps_.get());
    db_ = Register("DB Connection", "DB Connection");
    db_->SetState(S::Initializing);
    qs_ = Register("Query Samples", "Query samples");
    qs_->SetState(S::Initializing);
    qs_->SetAttribute("default", "enabled");
  }

  std::string Info(const std::string& text) {
    return log::testing::kHeader + "[INFO] " + log::testing::Pid() + text + "\n";
  }

  std::unique_ptr<FakeClock> stamps_;  // the features' time stamps
  std::shared_ptr<Feature> db_, qs_;
};

const char kDbDetail[] =
    "apiclient.AgentFeature{Name:\"DB Connection\", Description:\"DB Connection\", State:\"Initializing\", "
    "Severity:\"info\", StateExtra:\"\", Attributes:map[string]string(nil), Ts:0x6598072f}";
const char kQsDetail[] =
    "apiclient.AgentFeature{Name:\"Query Samples\", Description:\"Query samples\", State:\"Initializing\", "
    "Severity:\"info\", StateExtra:\"\", Attributes:map[string]string{\"default\":\"enabled\"}, Ts:0x6598072f}";

TEST_F(SendLoopTest, FirstPublicationAfter15SecondsWithEveryFeatureThenNoneWithoutChange) {
  RegisterBoth();
  Loop loop(*stamps_);
  EXPECT_EQ(loop.Run(900), std::vector<int>{15});
  const auto calls = loop.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].hostId, 7u);
  EXPECT_EQ(calls[0].agent, "lk-es-metrics");
  ASSERT_EQ(calls[0].list.size(), 2u);
  EXPECT_EQ(calls[0].list[0].Name, "DB Connection");
  EXPECT_EQ(calls[0].list[1].Attributes, (std::map<std::string, std::string>{{"default", "enabled"}}));
  EXPECT_EQ(Lines(), (std::vector<log::testing::Captured>{
                         {LogLevel::Info, Info(std::string("features.SendLoop: []apiclient.AgentFeature{") +
                                               kDbDetail + ", " + kQsDetail + "}")}}));
}

TEST_F(SendLoopTest, ChangesArePublishedAfterTheSettleDelayAndNotBeforeTheInterval) {
  const auto dbOk = [this] { db_->SetState(S::Ok); };
  const auto qsFailed = [this] { qs_->SetStateExtra(S::TemporaryFailure, ServiceStateSeverity::Default, "timeout"); };
  const struct {
    const char* name;
    Actions actions;
    std::vector<int> published;
  } cases[] = {
      {"no change", {}, {15}},
      {"change during the initial delay", {{5, dbOk}}, {15}},
      {"change before the interval has passed: at its end", {{20, dbOk}}, {15, 30}},
      {"change at the end of the interval: at once", {{30, dbOk}}, {15, 30}},
      {"change after a quiet tick: 3 s later", {{31, dbOk}}, {15, 34}},
      {"a burst joins the first change", {{40, dbOk}, {41, qsFailed}, {42, [this] { db_->SetState(S::Failed); }}},
       {15, 43}},
      {"a change right after a publication waits for the interval", {{40, dbOk}, {44, qsFailed}}, {15, 43, 58}},
      {"the same state again is no change", {{40, [this] { db_->SetState(S::Initializing); }}}, {15}},
      {"the same attribute value is no change", {{40, [this] { qs_->SetAttribute("default", "enabled"); }}}, {15}},
      {"a new attribute is a change", {{40, [this] { qs_->SetAttribute("dyn", "forbidden"); }}}, {15, 43}},
      {"a text alone is no change",
       {{40, qsFailed}, {60, [this] { qs_->SetStateExtra(S::TemporaryFailure, ServiceStateSeverity::Default, "x"); }}},
       {15, 43}},
      // Noticed at 40 and found equal to what was published at 43: the next
      // change waits for the interval from then.
      {"a change undone is not published",
       {{40, [this] { db_->SetState(S::Ok); db_->SetState(S::Initializing); }}, {50, dbOk}},
       {15, 58}},
  };
  for (const auto& c : cases) {
    RegisterBoth();
    Loop loop(*stamps_);
    EXPECT_EQ(loop.Run(120, c.actions), c.published) << c.name;
  }
}

TEST_F(SendLoopTest, LogsOnlyTheChangedFeaturesButPublishesAll) {
  RegisterBoth();
  Loop loop(*stamps_);
  loop.Run(30);
  Lines();
  EXPECT_EQ(loop.Run(34, {{31, [this] { qs_->SetStateExtra(S::Failed, ServiceStateSeverity::Default, "gone"); }}}),
            std::vector<int>{34});
  ASSERT_EQ(loop.Calls().size(), 2u);
  EXPECT_EQ(loop.Calls()[1].list.size(), 2u);
  EXPECT_EQ(Lines(), (std::vector<log::testing::Captured>{
                         {LogLevel::Info,
                          Info("features.SendLoop changed: []apiclient.AgentFeature{apiclient.AgentFeature{"
                               "Name:\"Query Samples\", Description:\"Query samples\", State:\"Failed\", "
                               "Severity:\"error\", StateExtra:\"gone\", "
                               "Attributes:map[string]string{\"default\":\"enabled\"}, Ts:0x6598074e}}")}}));
}

TEST_F(SendLoopTest, AFailedPublicationIsRetried37SecondsLaterWithTheCurrentList) {
  RegisterBoth();
  Loop loop(*stamps_);
  loop.Fail(2);
  const Actions actions = {
      {97, [this] { db_->SetState(S::Ok); }},
      {120, [this] { qs_->SetState(S::Ok); }},  // joins the retry
  };
  // Noticed at 97 after a quiet spell, failed at 100; the retry does not
  // wait for the settle delay (that would be 140).
  EXPECT_EQ(loop.Run(400, actions), (std::vector<int>{15, 100, 137}));
  const auto calls = loop.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].list[0].State, "Ok");
  EXPECT_EQ(calls[2].list[1].State, "Ok");
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], (log::testing::Captured{LogLevel::Warn,
                                              log::testing::kHeader + "[WARN] " + log::testing::Pid() +
                                                  "SendLoop error: HTTP Status Code: 503 Service Unavailable "
                                                  "[sending 90 bytes]\n"}));
  // Only what differs from the last successful publication counts as changed.
  EXPECT_TRUE(lines[3].line.find("features.SendLoop: []apiclient") != std::string::npos) << lines[3].line;
}

TEST_F(SendLoopTest, AFailedFirstPublicationIsRetriedWithEveryFeature) {
  RegisterBoth();
  Loop loop(*stamps_);
  loop.Fail(1);
  EXPECT_EQ(loop.Run(200), (std::vector<int>{15, 52}));
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].line, lines[0].line);  // "features.SendLoop: " with the whole list again
}

TEST_F(SendLoopTest, WithoutAPublisherOnlyLogs) {
  RegisterBoth();
  Loop loop(*stamps_, false);
  loop.Run(60, {{40, [this] { db_->SetState(S::Ok); }}});
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  // Nothing was published, so every feature counts as changed each time.
  EXPECT_TRUE(lines[0].line.find("features.SendLoop: []") != std::string::npos) << lines[0].line;
  EXPECT_TRUE(lines[1].line.find("features.SendLoop: []") != std::string::npos) << lines[1].line;
  EXPECT_TRUE(lines[1].line.find("State:\"Ok\"") != std::string::npos) << lines[1].line;
}

TEST_F(SendLoopTest, TicksWithNothingToDoAreTakenAtTheSend) {
  RegisterBoth();
  Loop loop(*stamps_);
  // While the loop waits, a tick it has no use for is dropped inside the
  // send and never queued, so the task is not woken for it.
  const auto idle = [&loop](int second) {
    EXPECT_EQ(loop.ticks_.try_send(ts::Time(kStart + second)), SendStatus::ok);
    EXPECT_EQ(loop.ticks_.size(), 0u) << second;
  };
  for (int s = 1; s < 15; ++s) idle(s);  // before the first publication
  loop.Tick(kStart + 15);
  for (int s = 16; s < 40; ++s) idle(s);  // nothing changed
  db_->SetState(S::Ok);
  loop.Tick(kStart + 40);  // noticed: held until 43
  idle(41);
  idle(42);
  loop.Tick(kStart + 43);
  for (int s = 44; s < 100; ++s) idle(s);
  EXPECT_EQ(loop.Calls().size(), 2u);
}

}  // namespace
}  // namespace lk::features
