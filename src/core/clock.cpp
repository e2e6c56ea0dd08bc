#include "core/clock.h"

#include <utility>
#include <vector>

#include "core/select.h"
#include "core/task.h"

namespace lk {
namespace {

using Steady = std::chrono::steady_clock;

// Timers of the real clock, fired by one thread that sleeps on the monotonic
// clock until the earliest armed timer. A wall-clock deadline is turned into
// a monotonic one when scheduled.
class RealClockImpl : public Clock {
 public:
  TimePoint Now() override { return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now()); }

  Duration Monotonic() override { return Steady::now().time_since_epoch(); }

  uint64_t Schedule(TimePoint first, Duration period, Fire fire) override {
    const auto mono = ToSteady(first);
    std::lock_guard<std::mutex> lk(mu_);
    if (!started_) {
      started_ = true;
      Go("timers", [this] { Run(); });
    }
    const uint64_t id = next_id_++;
    timers_.emplace(id, Entry{mono, period, std::make_shared<const Fire>(std::move(fire))});
    // Only a new earliest deadline needs the thread to look again.
    if (mono < earliest_) cv_.notify_one();
    return id;
  }

  bool Cancel(uint64_t id) override {
    // A cancelled timer that was the earliest leaves the thread one spare
    // wake-up at most; waking it now would cost one for sure.
    std::lock_guard<std::mutex> lk(mu_);
    return timers_.erase(id) > 0;
  }

  std::optional<size_t> WaitUntil(Select& sel, TimePoint deadline) override {
    return sel.wait_until(ToSteady(deadline));
  }

 private:
  struct Entry {
    Steady::time_point next;
    Duration period;
    std::shared_ptr<const Fire> fire;
  };

  Steady::time_point ToSteady(TimePoint t) {
    return Steady::now() + std::chrono::duration_cast<Steady::duration>(t - Now());
  }

  void Run() {
    std::unique_lock<std::mutex> lk(mu_);
    std::vector<std::shared_ptr<const Fire>> due;
    for (;;) {
      const auto now = Steady::now();
      auto earliest = Steady::time_point::max();
      for (auto it = timers_.begin(); it != timers_.end();) {
        Entry& e = it->second;
        if (e.next <= now) {
          due.push_back(e.fire);
          if (e.period > Duration::zero()) {
            // Keep the phase; skip firings that are already past.
            while (e.next <= now) e.next += e.period;
          } else {
            it = timers_.erase(it);
            continue;
          }
        }
        earliest = std::min(earliest, e.next);
        ++it;
      }
      if (!due.empty()) {
        const TimePoint stamp = Now();
        lk.unlock();
        for (const auto& fire : due) (*fire)(stamp);
        due.clear();
        lk.lock();
        continue;
      }
      earliest_ = earliest;
      if (earliest == Steady::time_point::max()) {
        cv_.wait(lk);
      } else {
        cv_.wait_until(lk, earliest);
      }
      earliest_ = Steady::time_point::min();  // awake: Schedule need not notify
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  uint64_t next_id_ = 1;
  std::map<uint64_t, Entry> timers_;
  // The deadline the thread sleeps until; min() while it is awake.
  Steady::time_point earliest_ = Steady::time_point::min();
};

// Puts each firing into `ch` without waiting (a full queue loses it).
Clock::Fire Into(Chan<TimePoint> ch) {
  return [ch = std::move(ch)](TimePoint t) { ch.try_send(t); };
}

}  // namespace

std::optional<size_t> Clock::WaitUntil(Select& sel, TimePoint deadline) {
  Timer timer(*this, deadline - Now());
  return sel.wait_until(timer.C());
}

Clock& RealClock() {
  // Never destroyed: its thread runs for the life of the process.
  static RealClockImpl* clock = new RealClockImpl;
  return *clock;
}

TimePoint FakeClock::Now() {
  std::lock_guard<std::mutex> lk(mu_);
  return now_;
}

uint64_t FakeClock::Schedule(TimePoint first, Duration period, Fire fire) {
  std::lock_guard<std::mutex> lk(mu_);
  const uint64_t id = next_id_++;
  timers_.emplace(id, Entry{first, period, std::make_shared<const Fire>(std::move(fire))});
  cv_.notify_all();
  return id;
}

bool FakeClock::Cancel(uint64_t id) {
  std::lock_guard<std::mutex> lk(mu_);
  const bool erased = timers_.erase(id) > 0;
  cv_.notify_all();
  return erased;
}

void FakeClock::Advance(Duration d) { Set(Now() + d); }

void FakeClock::Set(TimePoint target) {
  for (;;) {
    std::shared_ptr<const Fire> fire;
    TimePoint at;
    {
      std::lock_guard<std::mutex> lk(mu_);
      auto due = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.next <= target && (due == timers_.end() || it->second.next < due->second.next)) due = it;
      }
      if (due == timers_.end()) {
        if (target > now_) now_ = target;
        return;
      }
      at = due->second.next;
      if (at > now_) now_ = at;
      fire = due->second.fire;
      if (due->second.period > Duration::zero()) {
        due->second.next += due->second.period;
      } else {
        timers_.erase(due);
        cv_.notify_all();
      }
    }
    (*fire)(at);
  }
}

void FakeClock::WaitForTimers(size_t n) {
  std::unique_lock<std::mutex> lk(mu_);
  cv_.wait(lk, [&] { return timers_.size() >= n; });
}

size_t FakeClock::Timers() {
  std::lock_guard<std::mutex> lk(mu_);
  return timers_.size();
}

std::optional<TimePoint> FakeClock::NextFiring() {
  std::lock_guard<std::mutex> lk(mu_);
  std::optional<TimePoint> next;
  for (const auto& [id, e] : timers_) {
    if (!next || e.next < *next) next = e.next;
  }
  return next;
}

Timer::Timer(Clock& clock, Duration d) : clock_(clock), id_(clock.Schedule(clock.Now() + d, Duration::zero(), Into(ch_))) {}

PeriodicTimer::PeriodicTimer(Clock& clock, Duration period) : PeriodicTimer(clock, clock.Now() + period, period) {}

PeriodicTimer::PeriodicTimer(Clock& clock, TimePoint first, Duration period)
    : clock_(clock), id_(clock.Schedule(first, period, Into(ch_))) {}

void Sleep(Clock& clock, Duration d) {
  if (d <= Duration::zero()) return;
  Timer t(clock, d);
  t.C().recv();
}

}  // namespace lk
