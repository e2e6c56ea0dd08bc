// features: the state of a few named capabilities of the agent ("features")
// as the hosted service shows them to the user: a service state, its
// severity, an explanatory text and free attributes per feature. SendLoop
// publishes the list of all features whenever something that the service
// shows has changed, holding back changes that come in bursts.
//
// Thread safety: all functions and Feature operations are thread-safe. One
// package lock guards every feature and the changed flag; it is never held
// while the API is called. A check-in state's lock may be held when it is
// taken (MirrorCheckin), never the other way round.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agents/checkin/checkin.h"
#include "apiclient/client.h"
#include "apiclient/records.h"
#include "core/chan.h"
#include "core/clock.h"

namespace lk::features {

enum class ServiceState : uint8_t {
  Uninitialized = 1,
  Unsupported = 2,
  Disabled = 3,
  Initializing = 4,
  Cancelled = 5,
  Ok = 6,
  SetupRequired = 7,
  TemporaryFailure = 8,
  Failed = 9,
};

// Default (0) stands for the state's own severity and is never stored.
enum class ServiceStateSeverity : uint8_t {
  Default = 0,
  Info = 1,
  Warn = 2,
  Error = 3,
};

// "Uninitialized" ... "Failed"; "?" for any other value.
std::string_view String(ServiceState s);
// "info", "warn", "error"; "?" for any other value (Default included).
std::string_view String(ServiceStateSeverity v);
// info up to Ok, warn for SetupRequired and TemporaryFailure, error for
// Failed (info for values out of range).
ServiceStateSeverity DefaultSeverity(ServiceState s);

// A registered feature. Invalid state or severity values and blank
// attribute keys are programming errors: std::invalid_argument with the
// text "invalid state" or "blank attributes not allowed".
class Feature {
 public:
  virtual ~Feature() = default;
  // From now on every word that `state` stores sets this feature's state:
  // "Started" Initializing; "OK" Ok; "Warn", "Error" TemporaryFailure;
  // "Timeout" TemporaryFailure "timeout"; "Unfinished" TemporaryFailure
  // "incorrect or missing db credentials"; "ExitedOK" Cancelled;
  // "ExitedWarn", "Exited" Failed; all with the default severity. Another
  // word is logged at WARN ("MirrorCheckin: unknown checkin state <word>")
  // and changes nothing. Replaces the state's callback; the callback keeps
  // this feature alive.
  virtual void MirrorCheckin(checkin::State& state) = 0;
  // What a later Ok stores instead (state 1..9, severity 0..3); state
  // Uninitialized removes the override. Stores nothing else.
  virtual void OverrideOkState(ServiceState state, ServiceStateSeverity severity, const std::string& text) = 0;
  // Stores `value` under `key` (not empty) when it is new or differs; that
  // stamps the feature and counts as a change.
  virtual void SetAttribute(const std::string& key, const std::string& value) = 0;
  // SetStateExtra(state, Default, "").
  virtual void SetState(ServiceState state) = 0;
  // Reports a state (2..9; a feature cannot go back to Uninitialized) with a
  // severity (0..3, 0: the state's default) and a text. Ok becomes the
  // ok-state override when one is set. A state or severity that differs
  // from the current one is stored with the text (none for Ok) and counts
  // as a change; a report of the same state and severity keeps the stored
  // text. Every report stamps the feature.
  virtual void SetStateExtra(ServiceState state, ServiceStateSeverity severity, const std::string& text) = 0;
  // Reports `state` as SetStateExtra does, but only when the current state
  // is `current` (SetStateIf) or is not `current` (SetStateIfNot); decided
  // and done under one lock. `current` may be any state 1..9. When the
  // condition fails nothing happens (no stamp, no report).
  virtual void SetStateIf(ServiceState current, ServiceState state, ServiceStateSeverity severity,
                          const std::string& text) = 0;
  virtual void SetStateIfNot(ServiceState current, ServiceState state, ServiceStateSeverity severity,
                             const std::string& text) = 0;
};

// A new feature in state Uninitialized (severity info), stamped now, kept
// for the life of the process under `name` (replacing a feature of the same
// name). Counts as a change.
std::shared_ptr<Feature> Register(const std::string& name, const std::string& description);

// Every feature as SendLoop publishes it, in name order: the state's and
// severity's words, the text, the attributes and the time of the feature's
// last report or attribute change.
std::vector<apiclient::AgentFeature> List();

// Posts the list of features for a host and agent, e.g. through
// apiclient::AgentsService::PublishFeatures.
using Publisher = std::function<apiclient::Reply(uint64_t hostId, const std::string& agent,
                                                 const std::vector<apiclient::AgentFeature>& features)>;

// The publishing task, until `ticks` (one tick per whole second) is closed.
// The first publication comes on the first tick 15 s after the start, with
// every feature. Later, a change is published at the first tick at least
// 15 s after the previous publication; a change noticed after a quiet tick
// (one that came due and found nothing changed) is held 3 s so that more
// changes join it. A publication is skipped when no feature differs in
// state, severity, text or attributes from what was last published.
// Each publication is logged at INFO, "features.SendLoop: <list>" when
// every feature changed, else "features.SendLoop changed: <changed ones>"
// (Go's %#v form), and sends the whole list through `publish` (none: only
// the log line). A failure is logged at WARN ("SendLoop error: <error>")
// and retried, with the list current then, 37 s later without the 3 s
// hold. Ticks that find nothing to do are taken without waking the task.
void SendLoop(const std::string& agent, uint64_t hostId, Publisher publish, Chan<TimePoint> ticks);

// Replaces the clock of the features' time stamps and of SendLoop's start
// (tests; null: the real clock). A clock set here must outlive its use.
void SetClockForTesting(Clock* clock);
// Forgets every feature and the changed flag (tests).
void ResetForTesting();

}  // namespace lk::features
