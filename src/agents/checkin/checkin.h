// checkin: one status word per long-running task, kept in a process-wide
// table that the periodic check-in reports to the hosted API, and the
// agent's start-up and shutdown events.
//
// A task takes a State under its own name when it starts, sets it to "OK" or
// "Error" as it works and exits it on its way out. All functions and State
// operations are thread-safe. The package lock (task table, agent status) is
// never held while the API is called; a state's own lock is taken before
// the package lock, never after it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "apiclient/client.h"
#include "apiclient/records.h"
#include "core/chan.h"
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

class State {
 public:
  virtual ~State() = default;
  // Sets "OK" unless the current word is already "OK"; returns whether it changed.
  virtual bool CondOk() = 0;
  virtual void Error(const std::string& text) = 0;
  // Records "Exited" (turned into "ExitedOK"/"ExitedWarn"/"Exited" by the
  // previous word). When an exception is passing (called from a clean-up
  // during unwinding) records "Error" first; a failure then (the state had
  // exited already, or its callback threw) is logged at WARN and not thrown,
  // so the passing exception goes on to the robust runner. Later operations
  // throw std::logic_error "checkin <word> for exited <name>".
  virtual void Exit() = 0;
  virtual std::string Get() = 0;
  virtual const std::string& Name() const = 0;
  virtual void Ok() = 0;
  // Replaces the callback that every later change calls with the stored word
  // (under the state's lock: the callback must not use this state).
  virtual void Subscribe(std::function<void(const std::string&)> cb) = 0;
  virtual void Unfinished(const std::string& text) = 0;
  virtual void Warn(const std::string& text) = 0;
};

// Logs "checkin start for <name>" at DEBUG, creates the state `name` and
// records "Started" for it. With a time-out T above zero a watchdog task
// watches the state until it exits: when no change came for T it records
// "Timeout" once (and calls the callback), and logs "checkin timeout for
// <name>" at WARN, again at most once a minute while the state stays stale.
// The next change of the state replaces "Timeout".
std::shared_ptr<State> StartWithTimeout(const std::string& name, Duration timeout);

// Exits a task's state on every way out of the body that declares it. An
// Exit that fails while no exception passes throws on, to the robust runner.
class ExitGuard {
 public:
  explicit ExitGuard(std::shared_ptr<State> state) : state_(std::move(state)) {}
  ~ExitGuard() noexcept(false) { state_->Exit(); }
  ExitGuard(const ExitGuard&) = delete;
  ExitGuard& operator=(const ExitGuard&) = delete;

 private:
  const std::shared_ptr<State> state_;
};

// Records `word` with `event` for task `name` and returns the stored word
// ("Exited" becomes "ExitedOK" after "", "OK", "Started" or "ExitedOK",
// "ExitedWarn" after "Warn" or "ExitedWarn", else stays "Exited").
std::string Update(const std::string& name, const std::string& word, const std::string& event);

// A copy of the task table.
std::map<std::string, apiclient::AgentTaskStatus> Tasks();

// Fills the agent status: pid, `version`, start time (now), and Sha: the
// part of `buildLine` after its last space (empty when no space follows the
// first character). Keeps `client` and `agentName` for Send.
void Setup(const std::string& agentName, const std::string& version, const std::string& buildLine,
           std::shared_ptr<apiclient::Client> client);

// One check-in: the agent status stamped now with every task's record,
// posted for `hostId`. Logs "checkin OK" (INFO), "checkin failed with http
// status <code> <status>" (INFO) for an answer other than 200 that is no
// error, or "checkin failed: <error>" (WARN). Throws std::logic_error
// before Setup.
void Send(uint64_t hostId);

// The periodic check-in, until `ticks` is closed: the first tick sends; after
// each send the next one is due at a second of the next whole minute (now,
// on `clock`, raised to a whole minute) chosen by ts::RandomlyWithinNext
// with a salt from `apiToken` and `hostId`, so it differs between agents
// and is the same for one agent and minute. The first tick at or after that
// second sends. Logs "\tCheckin done! Go again at <time>" at DEBUG. Ticks
// before the due second are taken without waking the task (they count as
// received for the ticker).
void SendLoop(const std::string& apiToken, uint64_t hostId, Chan<TimePoint> ticks, Clock& clock = RealClock());

// The salt of SendLoop: bytes 4..7 (big-endian) of the MD5 digest of
// "<apiToken>:<hostId>".
uint32_t LoopSalt(const std::string& apiToken, uint64_t hostId);

// Sends the "Agent Startup" event ("<agent> starting version <version>")
// and logs "sent agent startup event to API" or "could not send agent
// startup event to API" (INFO).
void SendStartupEvent(apiclient::Client& client, uint64_t hostId, const std::string& agentName,
                      const std::string& version);

// Logs "sending shutdown event", sends the "Agent Shutdown" event with
// `message`; on an error logs "could not send shutdown event: <error>" (INFO).
void SendShutdownEvent(apiclient::Client& client, uint64_t hostId, const std::string& message);

// Replaces the clock of the package's time stamps and of the watchdogs
// (tests; null: the real clock). A clock set here must outlive its use.
void SetClockForTesting(Clock* clock);
// Empties the task table and forgets Setup (tests).
void ResetForTesting();

}  // namespace lk::checkin
