// The self-metric routines as side work of a sending loop: a Select loop of
// the test's own stands in for the sender.
#include "es_metrics/self_metrics.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "agents/checkin/checkin.h"
#include "apiclient/client.h"
#include "apiclient/recording_transport.h"
#include "agents/sys/sample_points.h"
#include "agents/sys/ticker_harness.h"

namespace lk::es_metrics {
namespace {

using std::chrono::seconds;

const TimePoint kBase(seconds(1700000040));

class SelfMetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    checkin::ResetForTesting();
    apiclient::SetBaseURL("https://api.test/api");
    StartLoop();
  }
  void TearDown() override {
    StopLoop();
    checkin::ResetForTesting();
  }
  // A sender's loop running the side work, as each sender start runs it.
  void StartLoop() {
    stop_ = Signal();
    loop_ = std::thread([this, stop = stop_] {
      bool stopped = false;
      const aggregator::Emit emit = [this](telemetry::Sample s) { samples_.send(std::move(s)); };
      Select sel;
      sel.recv<Unit>(stop, [&](std::optional<Unit>) { stopped = true; });
      side_(sel, emit);
      while (!stopped) sel.wait();
    });
    h_.clock.WaitForTimers(2);  // the ticker's timer and the missed-ticks timer
  }
  void StopLoop() {
    stop_.close();
    if (loop_.joinable()) loop_.join();
  }
  std::string Status(const std::string& task) {
    const auto tasks = checkin::Tasks();
    auto it = tasks.find(task);
    return it == tasks.end() ? "(none)" : it->second.Status;
  }
  // The names of the next sample's points.
  std::set<std::string> NextNames() {
    std::optional<telemetry::Sample> s = samples_.recv();
    EXPECT_TRUE(s.has_value());
    std::set<std::string> names;
    if (s) {
      EXPECT_EQ(s->Host, 7u);
      for (const auto& [name, point] : sys::testing::PointsOf(*s)) names.insert(name);
    }
    return names;
  }

  lk::testing::TickerHarness h_{kBase};
  const aggregator::SideWork side_ = SelfMetrics(7, "lk-es-metrics", h_.ticker, h_.clock);
  Chan<telemetry::Sample> samples_{8};
  Signal stop_;
  std::thread loop_;
};

TEST_F(SelfMetricsTest, EachSecondGivesBothSamplesOnTheLoopsThread) {
  EXPECT_EQ(Status("GetApiTraffic"), checkin::kStarted);
  EXPECT_EQ(Status("GetMissedMultiticks"), checkin::kStarted);
  EXPECT_TRUE(h_.ticker->IsSubscribed("GetApiTraffic"));
  EXPECT_TRUE(h_.ticker->IsSubscribed("GetMissedMultiticks"));

  for (int second = 0; second < 2; ++second) {
    h_.Tick();  // the shared tick and the missed-ticks timer fall on the same whole second
    std::set<std::string> names = NextNames();
    for (const std::string& n : NextNames()) names.insert(n);
    EXPECT_TRUE(names.count("agents.lk_es_metrics.api.total.req_count")) << second;
    EXPECT_TRUE(names.count("agents.lk_es_metrics.dropped_ticks")) << second;
  }
  EXPECT_EQ(Status("GetApiTraffic"), checkin::kOK);
  EXPECT_EQ(h_.ticker->Dropped(), 0);
}

TEST_F(SelfMetricsTest, RestartedSenderDoesNotReportTheApiTrafficAgain) {
  auto transport = std::make_shared<apiclient::testing::RecordingTransport>();
  auto client = apiclient::Client::New("a", transport);
  apiclient::Event e;
  ASSERT_FALSE(client->Events.Create(e).Err);
  constexpr char kGrowth[] = "agents.all.api.total.req_count";
  h_.Tick();
  std::set<std::string> names = NextNames();
  for (const std::string& n : NextNames()) names.insert(n);
  EXPECT_TRUE(names.count(kGrowth)) << "the first sample carries the traffic so far";

  StopLoop();  // the sender ends (its routines with it) and starts again
  StartLoop();
  h_.Tick();
  names = NextNames();
  for (const std::string& n : NextNames()) names.insert(n);
  EXPECT_TRUE(names.count("agents.lk_es_metrics.api.total.req_count"));
  EXPECT_FALSE(names.count(kGrowth)) << "no traffic since: nothing to count again";
  EXPECT_EQ(Status("GetApiTraffic"), checkin::kOK);
}

TEST_F(SelfMetricsTest, BothEndWithTheTickerAndReleaseItsFinishSignal) {
  h_.ticker->Stop();
  // The missed-ticks routine sees the stop at its next second.
  h_.clock.Advance(seconds(1));
  // Both end on the loop's thread: unsubscribed first, then the state exited.
  while (Status("GetApiTraffic") != checkin::kExitedOK || Status("GetMissedMultiticks") != checkin::kExitedOK) {
    std::this_thread::yield();
  }
  EXPECT_FALSE(h_.ticker->IsSubscribed("GetApiTraffic"));
  EXPECT_FALSE(h_.ticker->IsSubscribed("GetMissedMultiticks"));
  h_.ticker->DrySubscribe("~probe")->Unsubscribe();  // the harness's probe, the last name held
  EXPECT_TRUE(h_.ticker->FinishCh().closed());
  telemetry::Sample s;
  EXPECT_EQ(samples_.try_recv(s), RecvStatus::empty) << "no sample for the second of the stop";
}

}  // namespace
}  // namespace lk::es_metrics
