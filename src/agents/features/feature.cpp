/*
 * Keeps the process-wide set of named features and the state each one reports, ready to be
 * published as records. Register hands out a feature, and its reports are validated, then applied
 * under the single package lock, which also guards the feature map, the clock and the changed
 * flag. Reports end in setLocked, which swaps in the Ok override, settles the severity and decides
 * whether anything changed. MirrorCheckin feeds the same path from a check-in state.
 */
#include <stdexcept>

#include "agents/features/features.h"
#include "agents/features/package.h"
#include "core/ts/ts.h"
#include "log/log.h"

namespace lk::features {
namespace detail {

Package& Pkg() {
  static Package* p = new Package;  // used by tasks until the process ends
  return *p;
}

struct featureState {
  ServiceState state = ServiceState::Uninitialized;
  ServiceStateSeverity stateSeverity = ServiceStateSeverity::Info;
  std::string stateExtra;
};

// Instances must be owned by a shared_ptr, as Register arranges, because MirrorCheckin calls
// shared_from_this. The name and description are const; the other fields are guarded by the
// package lock.
class feature : public Feature, public std::enable_shared_from_this<feature> {
 public:
  feature(std::string name, std::string description, ts::Ts now)
      : name_(std::move(name)), description_(std::move(description)), stateStartingTs_(now), stateLastTs_(now) {
    okState_.stateSeverity = ServiceStateSeverity::Default;
  }

  void MirrorCheckin(checkin::State& state) override;
  void OverrideOkState(ServiceState state, ServiceStateSeverity severity, const std::string& text) override;
  void SetAttribute(const std::string& key, const std::string& value) override;
  void SetState(ServiceState state) override { SetStateExtra(state, ServiceStateSeverity::Default, ""); }
  void SetStateExtra(ServiceState state, ServiceStateSeverity severity, const std::string& text) override;
  void SetStateIf(ServiceState current, ServiceState state, ServiceStateSeverity severity,
                  const std::string& text) override {
    setIf(current, true, state, severity, text);
  }
  void SetStateIfNot(ServiceState current, ServiceState state, ServiceStateSeverity severity,
                     const std::string& text) override {
    setIf(current, false, state, severity, text);
  }

  // The published form; with the package lock held.
  apiclient::AgentFeature RecordLocked() const {
    return apiclient::AgentFeature{name_,        description_,           std::string(String(state_.state)),
                                   std::string(String(state_.stateSeverity)), state_.stateExtra,
                                   attributes_, stateLastTs_};
  }

 private:
  void setIf(ServiceState current, bool equal, ServiceState state, ServiceStateSeverity severity,
             const std::string& text);
  // A validated report; with the package lock held.
  void setLocked(Package& p, ServiceState state, ServiceStateSeverity severity, const std::string& text);

  const std::string name_;
  const std::string description_;
  featureState state_;
  featureState okState_;  // replaces Ok unless its state is Uninitialized
  std::map<std::string, std::string> attributes_;
  ts::Ts stateStartingTs_;  // when the current state began
  ts::Ts stateLastTs_;      // the last report or attribute change
  uint32_t totalReports_ = 0;
};

}  // namespace detail

namespace {

using detail::feature;
using detail::Package;
using detail::Pkg;

// Indexed by the enum value minus one, so the words must stay in the order of the enumerators; a
// new state needs its word at the same position.
constexpr std::string_view kStateWords[] = {"Uninitialized", "Unsupported",   "Disabled",
                                            "Initializing",  "Cancelled",     "Ok",
                                            "SetupRequired", "TemporaryFailure", "Failed"};
constexpr std::string_view kSeverityWords[] = {"info", "warn", "error"};

bool Known(ServiceState s) { return s >= ServiceState::Uninitialized && s <= ServiceState::Failed; }
// Default passes as known, which lets a report leave the severity to DefaultSeverity; String has
// to exclude it separately.
bool Known(ServiceStateSeverity v) { return v <= ServiceStateSeverity::Error; }

// A state that a report may set, and a severity it may carry.
void CheckReport(ServiceState s, ServiceStateSeverity v) {
  // Callers run this before they take the lock, so a rejected report leaves the feature untouched.
  // Uninitialized is refused because it is the starting state, and no report may return to it.
  if (!Known(s) || s == ServiceState::Uninitialized || !Known(v)) throw std::invalid_argument("invalid state");
}

// The check-in words and the feature state each one shows as.
struct Mirrored {
  std::string_view word;
  ServiceState state;
  const char* text;
};
// Rows carry no severity: SetStateExtra gets Default, so the TemporaryFailure rows show as
// warnings and the Failed rows as errors.
constexpr Mirrored kMirror[] = {
    {checkin::kStarted, ServiceState::Initializing, ""},
    {checkin::kOK, ServiceState::Ok, ""},
    {checkin::kWarn, ServiceState::TemporaryFailure, ""},
    {checkin::kError, ServiceState::TemporaryFailure, ""},
    {checkin::kTimeout, ServiceState::TemporaryFailure, "timeout"},
    {checkin::kUnfinished, ServiceState::TemporaryFailure, "incorrect or missing db credentials"},
    {checkin::kExitedOK, ServiceState::Cancelled, ""},
    {checkin::kExitedWarn, ServiceState::Failed, ""},
    {checkin::kExited, ServiceState::Failed, ""},
};

}  // namespace

namespace detail {

// The callback holds a shared pointer, so a subscribed feature stays alive as long as the callback
// does. Code that holds the package lock must not wait for the check-in state's lock, since the
// opposite order can deadlock. An unknown word is logged and leaves the feature's state as it was.
void feature::MirrorCheckin(checkin::State& state) {
  // Runs under the check-in state's lock, then takes the package lock.
  state.Subscribe([self = shared_from_this()](const std::string& word) {
    for (const Mirrored& m : kMirror) {
      if (m.word == word) {
        self->SetStateExtra(m.state, ServiceStateSeverity::Default, m.text);
        return;
      }
    }
    log::Warnln("MirrorCheckin: unknown checkin state", word);
  });
}

// Takes effect at the next Ok report; the state already stored isn't rewritten. Unlike a report,
// this accepts Uninitialized, which switches the override off again.
void feature::OverrideOkState(ServiceState state, ServiceStateSeverity severity, const std::string& text) {
  if (!Known(state) || !Known(severity)) throw std::invalid_argument("invalid state");
  std::lock_guard<std::mutex> lk(Pkg().mu);
  okState_ = featureState{state, severity, text};
}

void feature::SetAttribute(const std::string& key, const std::string& value) {
  if (key.empty()) throw std::invalid_argument("blank attributes not allowed");
  Package& p = Pkg();
  std::lock_guard<std::mutex> lk(p.mu);
  const auto [it, added] = attributes_.try_emplace(key, value);
  // Setting the same value again counts as no change: neither the timestamp nor the changed flag
  // moves.
  if (!added && it->second == value) return;
  it->second = value;
  stateLastTs_ = ts::Now(*p.clock);
  p.changed = true;
}

void feature::SetStateExtra(ServiceState state, ServiceStateSeverity severity, const std::string& text) {
  CheckReport(state, severity);
  Package& p = Pkg();
  std::lock_guard<std::mutex> lk(p.mu);
  setLocked(p, state, severity, text);
}

void feature::setIf(ServiceState current, bool equal, ServiceState state, ServiceStateSeverity severity,
                    const std::string& text) {
  CheckReport(state, severity);
  if (!Known(current)) throw std::invalid_argument("invalid state");
  Package& p = Pkg();
  std::lock_guard<std::mutex> lk(p.mu);
  // The comparison and the update share one lock hold, so no other report can slip in between. It
  // looks at the stored state: once an override has turned Ok into Disabled, a SetStateIf that
  // expects Ok no longer matches.
  if ((state_.state == current) == equal) setLocked(p, state, severity, text);
}

void feature::setLocked(Package& p, ServiceState state, ServiceStateSeverity severity, const std::string& text) {
  const std::string* extra = &text;
  // The swap comes before the comparison below, so repeated Ok reports compare as the override and
  // don't count as changes. With an override of SetupRequired, Default and "add key", an Ok report
  // is stored as SetupRequired, Warn, "add key".
  if (state == ServiceState::Ok && okState_.state != ServiceState::Uninitialized) {
    state = okState_.state;
    severity = okState_.stateSeverity;
    extra = &okState_.stateExtra;
  }
  // Default must be resolved before the comparison, because the stored severity is a concrete one
  // and Default would look like a change every time.
  if (severity == ServiceStateSeverity::Default) severity = DefaultSeverity(state);
  const ts::Ts now = ts::Now(*p.clock);
  // The same state and severity again keep the stored text.
  if (state != state_.state || severity != state_.stateSeverity) {
    p.changed = true;
    // An Ok state drops its text. For other states a new text alone isn't stored: TemporaryFailure
    // with "timeout" followed by TemporaryFailure with another text and the same severity still
    // shows "timeout".
    state_ = featureState{state, severity, state == ServiceState::Ok ? std::string() : *extra};
    stateStartingTs_ = now;
  }
  // A repeated report still moves the last-report time, but it doesn't set the changed flag.
  stateLastTs_ = now;
  ++totalReports_;
}

// The caller must hold the package lock. It is a plain std::mutex, so code that already holds it
// has to call this and not List, which would lock it again.
std::vector<apiclient::AgentFeature> ListLocked() {
  std::vector<apiclient::AgentFeature> list;
  for (const auto& [name, f] : Pkg().features) list.push_back(f->RecordLocked());
  return list;
}

}  // namespace detail

std::string_view String(ServiceState s) { return Known(s) ? kStateWords[static_cast<int>(s) - 1] : "?"; }

std::string_view String(ServiceStateSeverity v) {
  return Known(v) && v != ServiceStateSeverity::Default ? kSeverityWords[static_cast<int>(v) - 1] : "?";
}

ServiceStateSeverity DefaultSeverity(ServiceState s) {
  switch (s) {
    case ServiceState::SetupRequired:
    case ServiceState::TemporaryFailure:
      return ServiceStateSeverity::Warn;
    case ServiceState::Failed:
      return ServiceStateSeverity::Error;
    default:
      return ServiceStateSeverity::Info;
  }
}

// Registering a name again replaces the listed feature with a fresh one. Holders of the earlier
// pointer can keep reporting to it, but its state no longer appears in the list.
std::shared_ptr<Feature> Register(const std::string& name, const std::string& description) {
  Package& p = Pkg();
  std::lock_guard<std::mutex> lk(p.mu);
  auto f = std::make_shared<feature>(name, description, ts::Now(*p.clock));
  p.features[name] = f;
  p.changed = true;
  return f;
}

std::vector<apiclient::AgentFeature> List() {
  std::lock_guard<std::mutex> lk(Pkg().mu);
  return detail::ListLocked();
}

// A null clock restores the real one. The pointer is stored without ownership, so a test clock
// must outlive its use here.
void SetClockForTesting(Clock* clock) {
  Package& p = Pkg();
  std::lock_guard<std::mutex> lk(p.mu);
  p.clock = clock ? clock : &RealClock();
}

// Features that callers still hold keep working but are no longer listed, and a clock set for
// testing stays in place.
void ResetForTesting() {
  Package& p = Pkg();
  std::lock_guard<std::mutex> lk(p.mu);
  p.features.clear();
  p.changed = false;
}

}  // namespace lk::features
