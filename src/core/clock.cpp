#include "core/clock.h"

#include <thread>
#include <vector>

namespace lk {
namespace {

// Timers of the real clock, fired by one thread that waits on the monotonic
// clock. A wall-clock deadline is turned into a monotonic one when scheduled.
class RealClockImpl : public Clock {
 public:
  TimePoint Now() override {
    return std::chrono::time_point_cast<Duration>(std::chrono::system_clock::now());
  }

  uint64_t Schedule(TimePoint first, Duration period, Chan<TimePoint> ch) override {
    const auto mono = std::chrono::steady_clock::now() + (first - Now());
    std::lock_guard<std::mutex> lk(mu_);
    if (!started_) {
      started_ = true;
      std::thread([this] { Run(); }).detach();
    }
    const uint64_t id = next_id_++;
    timers_.emplace(id, Entry{mono, period, std::move(ch)});
    cv_.notify_one();
    return id;
  }

  bool Cancel(uint64_t id) override {
    std::lock_guard<std::mutex> lk(mu_);
    return timers_.erase(id) > 0;
  }

 private:
  struct Entry {
    std::chrono::steady_clock::time_point next;
    Duration period;
    Chan<TimePoint> ch;
  };

  void Run() {
    std::unique_lock<std::mutex> lk(mu_);
    std::vector<Chan<TimePoint>> due;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      auto earliest = std::chrono::steady_clock::time_point::max();
      for (auto it = timers_.begin(); it != timers_.end();) {
        Entry& e = it->second;
        if (e.next <= now) {
          due.push_back(e.ch);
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
        for (auto& ch : due) ch.try_send(stamp);
        due.clear();
        lk.lock();
        continue;
      }
      if (earliest == std::chrono::steady_clock::time_point::max()) {
        cv_.wait(lk);
      } else {
        cv_.wait_until(lk, earliest);
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool started_ = false;
  uint64_t next_id_ = 1;
  std::map<uint64_t, Entry> timers_;
};

}  // namespace

Clock& RealClock() {
  // Never destroyed: its thread runs for the life of the process.
  static RealClockImpl* clock = new RealClockImpl;
  return *clock;
}

TimePoint FakeClock::Now() {
  std::lock_guard<std::mutex> lk(mu_);
  return now_;
}

uint64_t FakeClock::Schedule(TimePoint first, Duration period, Chan<TimePoint> ch) {
  std::lock_guard<std::mutex> lk(mu_);
  const uint64_t id = next_id_++;
  timers_.emplace(id, Entry{first, period, std::move(ch)});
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
    Chan<TimePoint> ch;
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
      ch = due->second.ch;
      if (due->second.period > Duration::zero()) {
        due->second.next += due->second.period;
      } else {
        timers_.erase(due);
        cv_.notify_all();
      }
    }
    ch.try_send(at);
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

Timer::Timer(Clock& clock, Duration d) : clock_(clock), id_(clock.Schedule(clock.Now() + d, Duration::zero(), ch_)) {}

PeriodicTimer::PeriodicTimer(Clock& clock, Duration period)
    : clock_(clock), id_(clock.Schedule(clock.Now() + period, period, ch_)) {}

void Sleep(Clock& clock, Duration d) {
  if (d <= Duration::zero()) return;
  Timer t(clock, d);
  t.C().recv();
}

}  // namespace lk
