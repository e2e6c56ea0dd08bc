// checkin: one status word per long-running task, kept in a process-wide
// table that the periodic check-in reports to the hosted API.
//
// A task takes a State under its own name when it starts, sets it to "OK" or
// "Error" as it works and exits it on its way out. All functions and State
// operations are thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/clock.h"

namespace lk::checkin {

// The words, as stored and sent.
inline constexpr char kStarted[] = "Started";
inline constexpr char kOK[] = "OK";
inline constexpr char kWarn[] = "Warn";
inline constexpr char kError[] = "Error";
inline constexpr char kUnfinished[] = "Unfinished";
inline constexpr char kTimeout[] = "Timeout";
inline constexpr char kExited[] = "Exited";
inline constexpr char kExitedOK[] = "ExitedOK";
inline constexpr char kExitedWarn[] = "ExitedWarn";

// A task's current word, the text given with it and when it was set.
struct TaskStatus {
  std::string Name;
  std::string Status;
  std::string Event;
  uint32_t Ts = 0;  // whole seconds since the Unix epoch
};

class State {
 public:
  virtual ~State() = default;
  // Sets "OK" unless the current word is already "OK"; returns whether it changed.
  virtual bool CondOk() = 0;
  virtual void Error(const std::string& text) = 0;
  // Records "Exited" (turned into "ExitedOK"/"ExitedWarn"/"Exited" by the
  // previous word). When an exception is passing (called from a clean-up
  // during unwinding) records "Error" first. Later operations throw.
  virtual void Exit() = 0;
  virtual std::string Get() = 0;
  virtual const std::string& Name() const = 0;
  virtual void Ok() = 0;
  // Replaces the callback that every later change calls with the stored word
  // (under the state's lock).
  virtual void Subscribe(std::function<void(const std::string&)> cb) = 0;
  virtual void Unfinished(const std::string& text) = 0;
  virtual void Warn(const std::string& text) = 0;
};

// Creates the state `name` and records "Started" for it. A time-out above
// zero is accepted for the watchdog that turns a stale state into "Timeout";
// this agent passes 0.
std::shared_ptr<State> StartWithTimeout(const std::string& name, Duration timeout);

// Records `word` with `event` for task `name` and returns the stored word
// ("Exited" becomes "ExitedOK" after "", "OK", "Started" or "ExitedOK",
// "ExitedWarn" after "Warn" or "ExitedWarn", else stays "Exited").
std::string Update(const std::string& name, const std::string& word, const std::string& event);

// A copy of the task table.
std::map<std::string, TaskStatus> Tasks();

// Replaces the clock that stamps the records (tests).
void SetClockForTesting(Clock* clock);
// Empties the task table (tests).
void ResetForTesting();

}  // namespace lk::checkin
