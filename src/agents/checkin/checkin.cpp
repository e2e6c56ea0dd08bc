/*
 * Tracks the status word of each task through its state object and mirrors it in a shared table
 * keyed by task name. A change goes through setLocked, which has Update write the record and keeps
 * the word Update returns, then stamps the time for a watchdog, if one runs, and calls the
 * subscriber. The watchdog, a task of its own, compares that stamp with its time-out and writes
 * the time-out word through Update directly. Exiting is final: it closes a signal that wakes the
 * watchdog so it can end.
 */
#include <exception>
#include <optional>
#include <stdexcept>

#include "agents/checkin/checkin.h"
#include "agents/checkin/package.h"
#include "core/select.h"
#include "core/task.h"
#include "core/ts/ts.h"
#include "log/log.h"

namespace lk::checkin {
namespace detail {

Package& Pkg() {
  static Package* p = new Package;  // used by tasks until the process ends
  return *p;
}

// Takes the package lock itself, so a caller that already holds it would deadlock; Update reads
// the clock pointer directly for that reason.
Clock& PkgClock() {
  Package& p = Pkg();
  std::lock_guard<std::mutex> lk(p.mu);
  return *p.clock;
}

}  // namespace detail

namespace {

using detail::Pkg;
using detail::PkgClock;

constexpr Duration kWarnEvery = std::chrono::seconds(60);

class CheckinState : public State {
 public:
  explicit CheckinState(std::string name) : name_(std::move(name)) {}

  bool CondOk() override {
    std::lock_guard<std::mutex> lk(mu_);
    if (word_ == kOK) return false;
    setLocked(kOK, "");
    return true;
  }
  void Error(const std::string& text) override { set(kError, text); }
  void Exit() override {
    std::lock_guard<std::mutex> lk(mu_);
    if (std::uncaught_exceptions() == 0) {
      setLocked(kExited, "");
      return;
    }
    // Called from a clean-up while an exception passes: that exception goes
    // on to the robust runner, so a failure here is only logged (throwing it
    // would end the process).
    try {
      // Error goes in first because Update derives the exit word from the previous one: after "OK"
      // alone the exit would be stored as "ExitedOK".
      if (!exited_) setLocked(kError, "");
      setLocked(kExited, "");
    } catch (const std::exception& e) {
      log::Warnln("checkin exit of", name_, "failed while an exception passes:", e.what());
    } catch (...) {
      log::Warnln("checkin exit of", name_, "failed while an exception passes: unknown exception");
    }
  }
  std::string Get() override {
    std::lock_guard<std::mutex> lk(mu_);
    return word_;
  }
  const std::string& Name() const override { return name_; }
  void Ok() override { set(kOK, ""); }
  void Subscribe(std::function<void(const std::string&)> cb) override {
    std::lock_guard<std::mutex> lk(mu_);
    cb_ = std::move(cb);
  }
  void Unfinished(const std::string& text) override { set(kUnfinished, text); }
  void Warn(const std::string& text) override { set(kWarn, text); }

  // Records "Started"; with `watched`, stamps the state for the watchdog.
  void Start(bool watched) {
    std::lock_guard<std::mutex> lk(mu_);
    word_ = Update(name_, kStarted, "");
    if (watched) lastChange_ = PkgClock().Now();
  }

  // The watchdog task's body (time-out t > 0).
  void Manage(Duration t, Clock& clock) {
    std::unique_lock<std::mutex> lk(mu_);
    Duration sleep = t;
    bool wasTimedOut = false;
    std::optional<TimePoint> lastWarning;
    while (!exited_) {
      // The lock is dropped for the pause so the task can change its state; exited_ is checked
      // again afterwards, or a time-out could overwrite the exit word.
      lk.unlock();
      SleepUnlessExited(clock, sleep);
      lk.lock();
      if (exited_) return;
      const TimePoint now = clock.Now();
      const Duration elapsed = now - *lastChange_;
      const bool timedOut = elapsed >= t;
      if (timedOut) {
        if (!wasTimedOut) {
          // Calls Update rather than setLocked, which would refresh lastChange_ and make the
          // time-out itself count as a change.
          word_ = Update(name_, kTimeout, "");
          if (cb_) cb_(word_);
        }
        // With a time-out of 25 s, wake-ups at 25, 50, 75 and 100 s log at 25 and 100 only.
        if (!lastWarning || now - *lastWarning >= kWarnEvery) {
          log::Warnln("checkin timeout for", name_);
          lastWarning = now;
        }
        sleep = t;
      } else {
        // Sleeps just until the latest change would go stale: with t = 30 s and a change at 20 s,
        // the wake-up at 30 s sleeps 20 s more, to 50 s.
        sleep = t - elapsed;
      }
      wasTimedOut = timedOut;
    }
  }

 private:
  void set(const char* word, const std::string& text) {
    std::lock_guard<std::mutex> lk(mu_);
    setLocked(word, text);
  }
  void setLocked(const char* word, const std::string& text) {
    if (exited_) throw std::logic_error(std::string("checkin ") + word + " for exited " + name_);
    word_ = Update(name_, word, text);
    if (lastChange_) lastChange_ = PkgClock().Now();
    // Tests the requested word, since word_ may now hold "ExitedOK". Exiting is completed before
    // the callback runs, so a callback that throws still leaves the state exited.
    if (std::string_view(word) == kExited) {
      exited_ = true;
      exitedSignal_.close();
    }
    if (cb_) cb_(word_);
  }
  // The watchdog's pause; it ends early when the state exits, which ends
  // the watchdog.
  void SleepUnlessExited(Clock& clock, Duration d) {
    Timer timer(clock, d);
    Select sel;
    sel.recv<TimePoint>(timer.C(), nullptr);
    sel.recv<Unit>(exitedSignal_, nullptr);
    sel.wait();
  }

  const std::string name_;
  std::mutex mu_;
  std::string word_;
  std::function<void(const std::string&)> cb_;
  bool exited_ = false;
  Signal exitedSignal_;
  std::optional<TimePoint> lastChange_;  // set while a watchdog runs
};

}  // namespace

std::shared_ptr<State> StartWithTimeout(const std::string& name, Duration timeout) {
  log::Debugln("checkin start for", name);
  auto s = std::make_shared<CheckinState>(name);
  const bool watched = timeout > Duration::zero();
  s->Start(watched);
  if (watched) {
    Clock& clock = PkgClock();
    // The captured pointer keeps the state alive until Manage returns, so a watched state that is
    // never exited keeps its watchdog running.
    Go("checkin-watch", [s, timeout, &clock] { s->Manage(timeout, clock); });
  }
  return s;
}

std::string Update(const std::string& name, const std::string& word, const std::string& event) {
  detail::Package& p = Pkg();
  std::lock_guard<std::mutex> lk(p.mu);
  apiclient::AgentTaskStatus& rec = p.tasks[name];
  std::string stored = word;
  if (word == kExited) {
    // Refers into the record, so it must be read before the assignment below replaces it.
    const std::string& prev = rec.Status;
    if (prev.empty() || prev == kOK || prev == kStarted || prev == kExitedOK) {
      stored = kExitedOK;
    } else if (prev == kWarn || prev == kExitedWarn) {
      stored = kExitedWarn;
    }
  }
  rec = apiclient::AgentTaskStatus{name, stored, event, ts::Now(*p.clock)};
  return stored;
}

std::map<std::string, apiclient::AgentTaskStatus> Tasks() {
  detail::Package& p = Pkg();
  std::lock_guard<std::mutex> lk(p.mu);
  return p.tasks;
}

void SetClockForTesting(Clock* clock) {
  detail::Package& p = Pkg();
  std::lock_guard<std::mutex> lk(p.mu);
  p.clock = clock ? clock : &RealClock();
}

void ResetForTesting() {
  detail::Package& p = Pkg();
  std::lock_guard<std::mutex> lk(p.mu);
  p.tasks.clear();
  p.status = {};
  p.client.reset();
  p.agentName.clear();
}

}  // namespace lk::checkin
