// robustly: runs a task's body again after an exception, until exceptions
// come faster than a rate limit for longer than a time-out.
//
// Run owns its state and runs in the caller's thread; several tasks may run
// it at once. The give-up behaviour is process-wide.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/clock.h"

namespace lk::robustly {

struct RunOptions {
  double RateLimit = 1;                       // exceptions per second tolerated; 0 means 1
  Duration Timeout = std::chrono::seconds(1);  // how long the rate may stay above the limit; 0 means 1 s
  Duration RetryDelay = Duration::zero();     // pause before the body runs again; <= 0: none
  bool PrintStack = false;                    // log each exception with its stack
  // Gets each "[robustly] <value>\n<stack>" text; none: a plain line to
  // standard error.
  std::function<void(const std::string&)> Logger;
};

// Runs `body` until it returns and returns the number of exceptions caught
// meanwhile. Without options: RateLimit 1, Timeout 1 s, no delay, no lines.
//
// Each exception is counted and its instantaneous rate (1 / seconds since
// the previous exception or the start, on `clock`) is added to a moving
// average (average.h, AverageFor(Timeout)); exceptions at the same instant
// add nothing. Once the average has stayed above RateLimit from one
// exception until another at least Timeout later, Run gives up: it writes
//   giving up after <count> errors at <average, 2 decimals>/sec since <time>
// (the time the average went above the limit, text::FormatTime) and the
// calling thread's stack to standard error and ends the process with status
// 2. Otherwise the exception is logged when PrintStack is set (value and
// throw-site stack, panic.h), Run waits RetryDelay and runs the body again.
int Run(const std::function<void()>& body, const std::optional<RunOptions>& options = std::nullopt,
        Clock& clock = RealClock());

// What Run throws when it gives up while ThrowOnGiveUpForTesting is on;
// what() is the give-up text.
class GaveUp : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Tests: Run throws GaveUp instead of ending the process (on), or ends the
// process again (off, the default).
void ThrowOnGiveUpForTesting(bool on);

}  // namespace lk::robustly
