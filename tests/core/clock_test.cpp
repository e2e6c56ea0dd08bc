/*
 * Checks one-shot timers, periodic timers and Sleep against a FakeClock that the tests move with
 * Advance, then briefly against the real clock. A firing puts its due time into the channel
 * returned by C(), where try_recv, recv or a Select picks it up. With the fake clock no test waits
 * for real time, so exact times can be expected.
 */
#include "core/clock.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/select.h"

namespace lk {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TimePoint At(int64_t s) { return TimePoint(seconds(s)); }

TEST(FakeClock, OneShotTimerFiresOnceAtItsTime) {
  FakeClock clock(At(100));
  Timer t(clock, seconds(2));
  TimePoint got;
  EXPECT_EQ(t.C().try_recv(got), RecvStatus::empty);
  clock.Advance(milliseconds(1999));
  EXPECT_EQ(t.C().try_recv(got), RecvStatus::empty);
  clock.Advance(milliseconds(1));
  ASSERT_EQ(t.C().try_recv(got), RecvStatus::value);
  EXPECT_EQ(got, At(102));
  EXPECT_FALSE(t.Stop());
  EXPECT_EQ(clock.Timers(), 0u);
}

TEST(FakeClock, PeriodicTimerKeepsOneUnreadFiring) {
  FakeClock clock(At(0));
  PeriodicTimer t(clock, seconds(1));
  clock.Advance(seconds(3));  // three firings, the reader took none: only the first is kept
  TimePoint got;
  ASSERT_EQ(t.C().try_recv(got), RecvStatus::value);
  EXPECT_EQ(got, At(1));
  EXPECT_EQ(t.C().try_recv(got), RecvStatus::empty);
  // The dropped firings do not shift the schedule: the next one comes at second 4, one period
  // after the unread one at second 3.
  clock.Advance(seconds(1));
  ASSERT_EQ(t.C().try_recv(got), RecvStatus::value);
  EXPECT_EQ(got, At(4));
  t.Stop();
  clock.Advance(seconds(5));
  EXPECT_EQ(t.C().try_recv(got), RecvStatus::empty);
  EXPECT_EQ(clock.Now(), At(9));
}

TEST(FakeClock, SleepingThreadWakesWhenTheTestAdvances) {
  FakeClock clock(At(0));
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    Sleep(clock, seconds(30));
    woke = true;
  });
  // Advancing before the sleeper has registered its timer would start the 30 s sleep at second 30,
  // and join() would then hang.
  clock.WaitForTimers(1);
  EXPECT_FALSE(woke.load());
  clock.Advance(seconds(30));
  sleeper.join();
  EXPECT_TRUE(woke.load());
}

TEST(FakeClock, TimerMixesWithQueuesInSelect) {
  FakeClock clock(At(0));
  Chan<int> data(1);
  Timer timeout(clock, seconds(5));
  std::thread advancer([&] { clock.Advance(seconds(5)); });
  bool timed_out = false;
  Select sel;
  sel.recv<int>(data, [](std::optional<int>) {});
  // Nothing is ever sent to data, so only this case can end the wait, whether the advancer runs
  // before or after it starts.
  sel.recv<TimePoint>(timeout.C(), [&](std::optional<TimePoint>) { timed_out = true; });
  sel.wait();
  advancer.join();
  EXPECT_TRUE(timed_out);
}

TEST(RealClock, TimersFireAndCancel) {
  Clock& clock = RealClock();
  Timer fires(clock, milliseconds(5));
  Timer cancelled(clock, milliseconds(5));
  EXPECT_TRUE(cancelled.Stop());
  auto t = fires.C().recv();
  ASSERT_TRUE(t.has_value());
  TimePoint got;
  EXPECT_EQ(cancelled.C().try_recv(got), RecvStatus::empty);

  PeriodicTimer periodic(clock, milliseconds(2));
  auto first = periodic.C().recv();
  auto second = periodic.C().recv();
  ASSERT_TRUE(first && second);
  EXPECT_LT(*first, *second);
}

}  // namespace
}  // namespace lk
