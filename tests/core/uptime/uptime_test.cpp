#include "core/uptime/uptime.h"

#include <gtest/gtest.h>

#include <thread>

namespace lk::uptime {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const TimePoint kStart(seconds(1700000000) + milliseconds(400));

// Runs Count on one-second ticks of a fake clock for `elapsed`, then ends it.
// The tick queue holds every firing, so none is lost however the threads
// interleave.
uint32_t CountFor(Duration elapsed) {
  FakeClock clock(kStart);
  std::atomic<uint32_t> counter{1};
  Chan<TimePoint> ticks(64);
  const uint64_t id = clock.Schedule(kStart + seconds(1), seconds(1), ticks);
  std::thread task([&] { Count(counter, ticks); });
  clock.Advance(elapsed);
  clock.Cancel(id);
  ticks.close();
  task.join();
  return counter.load();
}

TEST(Count, OneDuringTheFirstTwoSecondsThenOnePerSecond) {
  struct Case {
    Duration elapsed;
    uint32_t want;
  };
  const Case cases[] = {
      {Duration::zero(), 1}, {milliseconds(999), 1},  {seconds(1), 1}, {milliseconds(1999), 1},
      {seconds(2), 2},       {milliseconds(2500), 2}, {seconds(3), 3}, {seconds(60), 60},
  };
  for (const Case& c : cases) EXPECT_EQ(CountFor(c.elapsed), c.want) << c.elapsed.count();
}

TEST(Start, RunsOnceOnTheFirstClock) {
  static bool ran = false;  // the counter and its task are process-wide
  if (ran) GTEST_SKIP() << "meaningful once per process";
  ran = true;
  EXPECT_EQ(Get(), 1u);
  // The task keeps its clock for the life of the process.
  static FakeClock* first = new FakeClock(kStart);
  static FakeClock* second = new FakeClock(kStart);
  Start(*first);
  EXPECT_EQ(first->Timers(), 1u);  // the one-second timer runs once Start returns
  Start(*second);
  Start(*first);
  EXPECT_EQ(second->Timers(), 0u);
  EXPECT_EQ(first->Timers(), 1u);
  EXPECT_EQ(Get(), 1u);

  // Ticks of the first clock reach the process's counter. A tick that comes
  // before the task has taken the previous one is lost, so keep ticking
  // until one is counted.
  int advanced = 0;
  while (Get() == 1) {
    first->Advance(seconds(1));
    ++advanced;
    std::this_thread::yield();
  }
  EXPECT_GE(advanced, 2);  // the first tick is not counted
  EXPECT_LE(Get(), static_cast<uint32_t>(advanced));
}

}  // namespace
}  // namespace lk::uptime
