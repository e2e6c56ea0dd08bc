// The self-metric routines as side work of a sending loop: a Select loop of
// the test's own stands in for the sender.
#include "es_metrics/self_metrics.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "agents/checkin/checkin.h"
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
    loop_ = std::thread([this] {
      bool stop = false;
      const aggregator::Emit emit = [this](telemetry::Sample s) { samples_.send(std::move(s)); };
      Select sel;
      sel.recv<Unit>(stop_, [&](std::optional<Unit>) { stop = true; });
      SelfMetrics(7, "lk-es-metrics", h_.ticker, h_.clock)(sel, emit);
      while (!stop) sel.wait();
    });
    h_.clock.WaitForTimers(2);  // the ticker's alignment and the missed-ticks timer
  }
  void TearDown() override {
    stop_.close();
    loop_.join();
    checkin::ResetForTesting();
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

TEST_F(SelfMetricsTest, BothEndWithTheTickerAndReleaseItsFinishSignal) {
  h_.ticker->Stop();
  // The missed-ticks routine sees the stop at its next second.
  h_.clock.Advance(seconds(1));
  // Both unsubscribe on the loop's thread; only the harness's probe is left.
  while (h_.ticker->IsSubscribed("GetApiTraffic") || h_.ticker->IsSubscribed("GetMissedMultiticks")) {
    std::this_thread::yield();
  }
  h_.ticker->DrySubscribe("~probe")->Unsubscribe();  // the probe's name, held no longer
  EXPECT_TRUE(h_.ticker->FinishCh().closed());
  EXPECT_EQ(Status("GetApiTraffic"), checkin::kExitedOK);
  EXPECT_EQ(Status("GetMissedMultiticks"), checkin::kExitedOK);
  telemetry::Sample s;
  EXPECT_EQ(samples_.try_recv(s), RecvStatus::empty) << "no sample for the second of the stop";
}

}  // namespace
}  // namespace lk::es_metrics
