#include "core/uptime/uptime.h"

#include <gtest/gtest.h>

namespace lk::uptime {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const TimePoint kStart(seconds(1700000000) + milliseconds(400));

TEST(CountAt, OneDuringTheFirstTwoSecondsThenOnePerSecond) {
  struct Case {
    Duration elapsed;
    uint32_t want;
  };
  const Case cases[] = {
      {Duration::zero(), 1}, {milliseconds(999), 1},  {seconds(1), 1}, {milliseconds(1999), 1},
      {seconds(2), 2},       {milliseconds(2500), 2}, {seconds(3), 3}, {seconds(60), 60},
  };
  for (const Case& c : cases) EXPECT_EQ(CountAt(c.elapsed), c.want) << c.elapsed.count();
}

TEST(Start, CountsOnTheFirstClockWithoutArmingATimer) {
  static bool ran = false;  // the counter is process-wide
  if (ran) GTEST_SKIP() << "meaningful once per process";
  ran = true;
  EXPECT_EQ(Get(), 1u);
  // The counter keeps its clock for the life of the process.
  static FakeClock* first = new FakeClock(kStart);
  static FakeClock* second = new FakeClock(kStart);
  Start(*first);
  first->Advance(milliseconds(500));
  Start(*second);  // ignored: the start is noted once
  second->Advance(seconds(30));
  EXPECT_EQ(Get(), 1u);
  first->Advance(milliseconds(1500));
  EXPECT_EQ(Get(), 2u);
  first->Advance(seconds(58));
  EXPECT_EQ(Get(), 60u);
  EXPECT_EQ(first->Timers(), 0u);  // nothing wakes to keep the count
}

}  // namespace
}  // namespace lk::uptime
