// signals: delivery of the stop signals (interrupt and termination) to one
// handler task.
//
// CatchStandardSignals (or BlockStandardSignals) must run in main before any
// thread starts, so that every thread inherits the blocked mask: the signals
// then reach only the receiver's sigwait, never a thread at random.
#pragma once

#include <functional>
#include <string>

namespace lk::signals {

// Blocks SIGINT and SIGTERM in the calling thread (and in threads it starts
// afterwards). Signals then wait, pending, until HandleStandardSignals takes
// them.
void BlockStandardSignals();

// Blocks the signals as BlockStandardSignals does and starts receiving them
// at once: until HandleStandardSignals runs, each one is passed to `early`
// in the receiver's thread (`early` is meant to end the process). Call once.
void CatchStandardSignals(std::function<void(int)> early);

// Calls `handler` with every SIGINT or SIGTERM received, one after another,
// for ever, in the calling thread. At most one signal waits while the handler
// runs; further ones are dropped. A second call throws std::logic_error
// "HandleStandardSignals called twice".
[[noreturn]] void HandleStandardSignals(const std::function<void(int)>& handler);

// The text form of a signal: "interrupt", "terminated", else "signal N".
std::string SignalText(int sig);

}  // namespace lk::signals
