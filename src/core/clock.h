// Wall clock and timers behind one seam, so that time-driven code can run on a
// fake clock in tests. Timers call a function when they fire; Timer and
// PeriodicTimer turn firings into queue values, so they mix with other queues
// in a Select. A task that only needs to wake at a time waits in its Select
// with WaitUntil, which costs no other thread a wake-up on the real clock.
//
// Clock implementations are thread-safe. Timer and PeriodicTimer objects are
// owned by one task; their queues may be read from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/chan.h"

namespace lk {

class Select;

using Duration = std::chrono::nanoseconds;
// A wall-clock time point with nanosecond resolution.
using TimePoint = std::chrono::time_point<std::chrono::system_clock, Duration>;

class Clock {
 public:
  // Called with the time of a firing. It runs on the clock's own thread (the
  // real clock) or inside Advance/Set (the fake clock), never under the
  // clock's lock: it must not block, and it may Schedule and Cancel.
  using Fire = std::function<void(TimePoint)>;

  virtual ~Clock() = default;
  virtual TimePoint Now() = 0;
  // Time since an arbitrary origin that never goes back, whatever the wall
  // clock does.
  virtual Duration Monotonic() = 0;
  // Calls `fire` first at `first`, then every `period` when it is above zero
  // (keeping the phase; firings that are already past when one runs late are
  // skipped). Returns an id for Cancel.
  virtual uint64_t Schedule(TimePoint first, Duration period, Fire fire) = 0;
  // Stops further firings; returns false when the timer had already run out
  // or was cancelled before. A firing that has already begun still ends.
  virtual bool Cancel(uint64_t id) = 0;
  // Waits in `sel` until one of its cases fires (its index) or the clock
  // reaches `deadline` (nullopt). The default arms a one-shot timer.
  virtual std::optional<size_t> WaitUntil(Select& sel, TimePoint deadline);
};

// The process's real clock; timers fire from one background thread, which
// sleeps until the earliest armed timer.
Clock& RealClock();

// A clock that moves only when told to. Firing happens inside Advance/Set, in
// time order, each stamped with its scheduled time.
class FakeClock : public Clock {
 public:
  explicit FakeClock(TimePoint start) : now_(start) {}
  TimePoint Now() override;
  Duration Monotonic() override { return Now().time_since_epoch(); }
  uint64_t Schedule(TimePoint first, Duration period, Fire fire) override;
  bool Cancel(uint64_t id) override;

  void Advance(Duration d);
  void Set(TimePoint t);
  // Blocks until at least n timers are scheduled (lets a test wait until the
  // code under test has started waiting on the clock).
  void WaitForTimers(size_t n);
  size_t Timers();
  // The time of the earliest armed timer; nullopt when none is armed.
  std::optional<TimePoint> NextFiring();

 private:
  struct Entry {
    TimePoint next;
    Duration period;
    std::shared_ptr<const Fire> fire;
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

// A periodic timer: C() yields a time point every `period`, the first at
// `first` (one period from creation when not given); a reader that falls
// behind loses firings (the queue holds one).
class PeriodicTimer {
 public:
  PeriodicTimer(Clock& clock, Duration period);
  PeriodicTimer(Clock& clock, TimePoint first, Duration period);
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
