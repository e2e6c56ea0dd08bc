#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "agents/sys/sample_points.h"
#include "agents/sys/sys.h"
#include "agents/sys/ticker_harness.h"

namespace lk::sys {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::Points;

constexpr uint64_t kHost = 4242;
constexpr char kTotal[] = "agents.lk_es_metrics.dropped_ticks";
const TimePoint kBase(seconds(1700000040));

// GetMissedMultiticks over the given tickers, with its own timer on a fake
// clock that starts half a second after kBase.
class MissedTicks {
 public:
  explicit MissedTicks(std::vector<std::shared_ptr<polytick::Ticker>> tickers)
      : runner_([this, tickers] { GetMissedMultiticks(metrics, kHost, "lk-es-metrics", tickers, clock); }) {
    clock.WaitForTimers(1);
  }
  ~MissedTicks() {
    if (runner_.joinable()) runner_.join();
  }

  // The sample of the next second.
  telemetry::Sample Next() {
    clock.Advance(seconds(1));
    std::optional<telemetry::Sample> s = metrics.recv();
    EXPECT_TRUE(s.has_value());
    return s ? std::move(*s) : telemetry::Sample{};
  }
  // Moves to the next second and waits for the routine to end.
  void ExpectEnd() {
    clock.Advance(seconds(1));
    runner_.join();
    telemetry::Sample s;
    EXPECT_EQ(metrics.try_recv(s), RecvStatus::empty) << "no last sample";
  }

  FakeClock clock{kBase + milliseconds(500)};
  Chan<telemetry::Sample> metrics{4};

 private:
  std::thread runner_;
};

TEST(MissedMultiticks, TotalEverySecondAndSubscriptionsWhoseLossesChanged) {
  lk::testing::TickerHarness h(kBase);
  auto slow = h.ticker->Subscribe("Slow Task");
  auto namedTicker = h.ticker->Subscribe("ticker");
  auto unnamed = h.ticker->Subscribe("---");
  auto c1 = slow->C(), c2 = namedTicker->C(), c3 = unnamed->C();  // never read: they lose ticks
  MissedTicks m({h.ticker});

  telemetry::Sample s = m.Next();
  EXPECT_EQ(s.Host, kHost);
  EXPECT_EQ(s.Timestamp, 1700000041u);
  EXPECT_EQ(testing::PointsOf(s), (Points{{kTotal, {0, 'c'}}})) << "no losses yet";

  h.Tick();
  h.Tick();  // each of the three loses one
  EXPECT_EQ(testing::PointsOf(m.Next()),
            (Points{{kTotal, {3, 'c'}}, {"agents.lk_es_metrics.slow_task.dropped_ticks", {1, 'g'}}}));
  EXPECT_EQ(testing::PointsOf(m.Next()), (Points{{kTotal, {3, 'c'}}})) << "no new losses";

  h.Tick();
  EXPECT_EQ(testing::PointsOf(m.Next()),
            (Points{{kTotal, {6, 'c'}}, {"agents.lk_es_metrics.slow_task.dropped_ticks", {2, 'g'}}}));

  h.ticker->Stop();
  m.ExpectEnd();
}

TEST(MissedMultiticks, StoppedTickerStillCountsUntilTheLastOneStops) {
  lk::testing::TickerHarness first(kBase);
  lk::testing::TickerHarness second(kBase);
  auto slow = first.ticker->Subscribe("slow");
  auto c = slow->C();
  first.Tick();
  first.Tick();
  MissedTicks m({first.ticker, second.ticker});

  first.ticker->Stop();
  EXPECT_EQ(testing::PointsOf(m.Next()),
            (Points{{kTotal, {1, 'c'}}, {"agents.lk_es_metrics.slow.dropped_ticks", {1, 'g'}}}));
  EXPECT_EQ(testing::PointsOf(m.Next()), (Points{{kTotal, {1, 'c'}}}));

  second.ticker->Stop();
  m.ExpectEnd();
}

TEST(MissedMultiticks, EmptyListReturnsAtOnce) {
  FakeClock clock(kBase);
  Chan<telemetry::Sample> metrics(1);
  GetMissedMultiticks(metrics, kHost, "lk-es-metrics", {}, clock);
  EXPECT_EQ(clock.Timers(), 0u);
}

}  // namespace
}  // namespace lk::sys
