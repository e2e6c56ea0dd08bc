/*
 * Checks the samples MissedTicks builds from the ticks that subscriptions of several tickers have
 * lost. A harness over a fake clock delivers the ticks, and subscriptions whose queues are left
 * unread lose them. Each sample holds the total over the tickers plus a point for a named
 * subscription whose count changed since the previous sample. Once the last ticker has stopped, no
 * more samples come.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "agents/sys/sample_points.h"
#include "agents/sys/sys.h"
#include "agents/sys/ticker_harness.h"

namespace lk::sys {
namespace {

using std::chrono::seconds;
using testing::Points;

constexpr uint64_t kHost = 4242;
constexpr char kTotal[] = "agents.lk_es_metrics.dropped_ticks";
const TimePoint kBase(seconds(1700000040));

// The routine over the given tickers, ticked once a second from kBase.
class Routine {
 public:
  explicit Routine(std::vector<std::shared_ptr<polytick::Ticker>> tickers)
      : missed_(kHost, "lk-es-metrics", std::move(tickers)) {}

  // The sample of the next second.
  telemetry::Sample Next() {
    // The optional is empty once the routine has ended, so a missing sample fails the test here
    // and an empty one is returned to let it go on.
    std::optional<telemetry::Sample> s = missed_.Next(NextSecond());
    EXPECT_TRUE(s.has_value());
    return s ? std::move(*s) : telemetry::Sample{};
  }
  // The next second gives no sample and the routine is done for good.
  void ExpectEnd() {
    EXPECT_EQ(missed_.Next(NextSecond()), std::nullopt) << "no last sample";
    EXPECT_TRUE(missed_.Done());
    // Asked again after the end, it must still give nothing.
    EXPECT_EQ(missed_.Next(NextSecond()), std::nullopt);
  }

 private:
  // The counter is raised before use, so the first sample is for kBase + 1 s, that is 1700000041.
  TimePoint NextSecond() { return kBase + seconds(++second_); }
  MissedTicks missed_;
  int second_ = 0;
};

TEST(MissedMultiticks, TotalEverySecondAndSubscriptionsWhoseLossesChanged) {
  lk::testing::TickerHarness h(kBase);
  // "Slow Task" is reported as slow_task. The names "ticker" and "---" get no point of their own,
  // though their losses are in the total.
  auto slow = h.ticker->Subscribe("Slow Task");
  auto namedTicker = h.ticker->Subscribe("ticker");
  auto unnamed = h.ticker->Subscribe("---");
  auto c1 = slow->C(), c2 = namedTicker->C(), c3 = unnamed->C();  // never read: they lose ticks
  Routine m({h.ticker});

  telemetry::Sample s = m.Next();
  EXPECT_EQ(s.Host, kHost);
  EXPECT_EQ(s.Timestamp, 1700000041u);
  EXPECT_EQ(testing::PointsOf(s), (Points{{kTotal, {0, 'c'}}})) << "no losses yet";

  h.Tick();
  h.Tick();  // each of the three loses one
  EXPECT_EQ(testing::PointsOf(m.Next()),
            (Points{{kTotal, {3, 'c'}}, {"agents.lk_es_metrics.slow_task.dropped_ticks", {1, 'g'}}}));
  EXPECT_EQ(testing::PointsOf(m.Next()), (Points{{kTotal, {3, 'c'}}})) << "no new losses";

  // Three more losses bring the total to 6, and the gauge shows the subscription's whole count of
  // 2, not the growth of 1.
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
  // Created after the loss, so its first sample has to report what was lost before it existed.
  Routine m({first.ticker, second.ticker});

  // The second ticker still runs, so the loss of the stopped one stays in the total and the
  // routine goes on.
  first.ticker->Stop();
  EXPECT_EQ(testing::PointsOf(m.Next()),
            (Points{{kTotal, {1, 'c'}}, {"agents.lk_es_metrics.slow.dropped_ticks", {1, 'g'}}}));
  EXPECT_EQ(testing::PointsOf(m.Next()), (Points{{kTotal, {1, 'c'}}}));

  second.ticker->Stop();
  m.ExpectEnd();
}

TEST(MissedMultiticks, EmptyListIsDoneAtOnce) {
  MissedTicks m(kHost, "lk-es-metrics", {});
  EXPECT_TRUE(m.Done());
  EXPECT_EQ(m.Next(kBase), std::nullopt);
}

}  // namespace
}  // namespace lk::sys
