// The agent's handling of a stop signal: an ordered shutdown, bounded in
// time, that ends the process with status 0.
//
// On a signal the handler arms the 5.5-second shutdown timer and starts, in
// parallel, the shutdown event and the exit handler (when given). It waits
// for both until the timer fires, then logs one INFO line
//   <agent> version <version> exiting on <signal> <event word> <extra word>
// and ends the process. The event word is "[event:sent]" when the event was
// sent in time, else "[event:timeout]". The extra word tells how the exit
// handler ended: "[extra:clean]" (returned true), "[extra:dirty]" (false),
// "[extra:panic]" (threw; logged as "EXIT CLEANUP PANIC: <value>\n<stack>"),
// "[extra:timeout:<progress marker>]" (still running); it is empty
// without an exit handler.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "core/clock.h"

namespace lk::agents::signals {

inline constexpr Duration kShutdownTimeout = std::chrono::milliseconds(5500);

// The slot in which an exit handler names what it is waiting for; its text is
// logged when the handler does not finish in time. Thread-safe.
class ProgressMarker {
 public:
  void Set(std::string text);
  // A value whose text is formed only when the marker is shown (for example
  // a ticker, whose text lists the subscriptions still present).
  void Set(std::function<std::string()> describe);
  // The current value's text; "<nil>" when nothing was set. An exception
  // while forming the text propagates.
  std::string String() const;

 private:
  mutable std::mutex mu_;
  std::function<std::string()> describe_;
};

// Runs the shutdown; returns true when it was clean.
using ExitHandler = std::function<bool(int sig, ProgressMarker& progress)>;

struct HandlerOptions {
  std::string agentName;
  std::string version;
  // Sends the shutdown event with the message "<agent> <version> stopped:
  // signal received (<signal>)" and returns when done; start-up binds
  // checkin::SendShutdownEvent to the API client and the host id. Required:
  // without it no event is sent and the line says "[event:timeout]".
  std::function<void(const std::string& message)> sendShutdownEvent;
  ExitHandler exitHandler;  // may be empty
  Clock* clock = &RealClock();
  // Ends the process (tests replace it).
  std::function<void(int status)> exit;
};

// Handles one signal as described above and ends with options.exit(0) (the
// process's _exit when none is given).
void HandleSignal(int sig, const HandlerOptions& options);

// Blocks the calling thread for ever, handling every stop signal.
[[noreturn]] void HandleStandardSignals(const HandlerOptions& options);

}  // namespace lk::agents::signals
