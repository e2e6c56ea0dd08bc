// Wall clock and timers behind one seam, so that time-driven code can run on a
// fake clock in tests. Timers deliver into queues and therefore mix with
// other queues in a Select.
//
// Clock implementations are thread-safe. Timer and PeriodicTimer objects are
// owned by one task; their queues may be read from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "core/chan.h"

namespace lk {

using Duration = std::chrono::nanoseconds;
// A wall-clock time point with nanosecond resolution.
using TimePoint = std::chrono::time_point<std::chrono::system_clock, Duration>;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // Puts the time of each firing into `ch` without waiting (a full queue
  // loses that firing): first at `first`, then every `period` when it is
  // above zero. Returns an id for Cancel.
  virtual uint64_t Schedule(TimePoint first, Duration period, Chan<TimePoint> ch) = 0;
  // Stops further firings; returns false when the timer had already run out
  // or was cancelled before.
  virtual bool Cancel(uint64_t id) = 0;
};

// The process's real clock; timers fire from one background thread.
Clock& RealClock();

// A clock that moves only when told to. Firing happens inside Advance/Set, in
// time order, each stamped with its scheduled time.
class FakeClock : public Clock {
 public:
  explicit FakeClock(TimePoint start) : now_(start) {}
  TimePoint Now() override;
  uint64_t Schedule(TimePoint first, Duration period, Chan<TimePoint> ch) override;
  bool Cancel(uint64_t id) override;

  void Advance(Duration d);
  void Set(TimePoint t);
  // Blocks until at least n timers are scheduled (lets a test wait until the
  // code under test has started waiting on the clock).
  void WaitForTimers(size_t n);
  size_t Timers();

 private:
  struct Entry {
    TimePoint next;
    Duration period;
    Chan<TimePoint> ch;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  TimePoint now_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, Entry> timers_;
};

// A one-shot timer: C() yields the firing time once, `d` from creation.
class Timer {
 public:
  Timer(Clock& clock, Duration d);
  ~Timer() { Stop(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  const Chan<TimePoint>& C() const { return ch_; }
  // Returns true when the call stopped the timer before it fired.
  bool Stop() { return clock_.Cancel(id_); }

 private:
  Clock& clock_;
  Chan<TimePoint> ch_{1};
  uint64_t id_;
};

// A periodic timer: C() yields a time point every `period`; a reader that
// falls behind loses firings (the queue holds one).
class PeriodicTimer {
 public:
  PeriodicTimer(Clock& clock, Duration period);
  ~PeriodicTimer() { Stop(); }
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;
  const Chan<TimePoint>& C() const { return ch_; }
  void Stop() { clock_.Cancel(id_); }

 private:
  Clock& clock_;
  Chan<TimePoint> ch_{1};
  uint64_t id_;
};

// Waits for `d` on `clock`.
void Sleep(Clock& clock, Duration d);

}  // namespace lk
