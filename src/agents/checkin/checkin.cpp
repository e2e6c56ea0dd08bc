#include "agents/checkin/checkin.h"

#include <exception>
#include <mutex>
#include <stdexcept>

#include "core/ts/ts.h"
#include "log/log.h"

namespace lk::checkin {
namespace {

struct Package {
  std::mutex mu;
  std::map<std::string, TaskStatus> tasks;
  Clock* clock = &RealClock();
};

Package& Pkg() {
  static Package* p = new Package;  // used by tasks until the process ends
  return *p;
}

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
    if (std::uncaught_exceptions() > 0 && !exited_) setLocked(kError, "");
    setLocked(kExited, "");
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

  void Start() {
    std::lock_guard<std::mutex> lk(mu_);
    word_ = Update(name_, kStarted, "");
  }

 private:
  void set(const char* word, const std::string& text) {
    std::lock_guard<std::mutex> lk(mu_);
    setLocked(word, text);
  }
  void setLocked(const char* word, const std::string& text) {
    if (exited_) throw std::logic_error(std::string("checkin ") + word + " for exited " + name_);
    word_ = Update(name_, word, text);
    if (std::string_view(word) == kExited) exited_ = true;
    if (cb_) cb_(word_);
  }

  const std::string name_;
  std::mutex mu_;
  std::string word_;
  std::function<void(const std::string&)> cb_;
  bool exited_ = false;
};

}  // namespace

std::shared_ptr<State> StartWithTimeout(const std::string& name, Duration timeout) {
  log::Debugln("checkin start for", name);
  auto s = std::make_shared<CheckinState>(name);
  s->Start();
  return s;
}

std::string Update(const std::string& name, const std::string& word, const std::string& event) {
  Package& p = Pkg();
  std::lock_guard<std::mutex> lk(p.mu);
  TaskStatus& rec = p.tasks[name];
  std::string stored = word;
  if (word == kExited) {
    const std::string& prev = rec.Status;
    if (prev.empty() || prev == kOK || prev == kStarted || prev == kExitedOK) {
      stored = kExitedOK;
    } else if (prev == kWarn || prev == kExitedWarn) {
      stored = kExitedWarn;
    }
  }
  rec = TaskStatus{name, stored, event, ts::Now(*p.clock)};
  return stored;
}

std::map<std::string, TaskStatus> Tasks() {
  Package& p = Pkg();
  std::lock_guard<std::mutex> lk(p.mu);
  return p.tasks;
}

void SetClockForTesting(Clock* clock) {
  Package& p = Pkg();
  std::lock_guard<std::mutex> lk(p.mu);
  p.clock = clock ? clock : &RealClock();
}

void ResetForTesting() {
  Package& p = Pkg();
  std::lock_guard<std::mutex> lk(p.mu);
  p.tasks.clear();
}

}  // namespace lk::checkin
