// uptime: about how many whole seconds the process has run. The counter
// holds 1 from the start of the process; a task adds 1 at every one-second
// tick after the first. Get and Start may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/chan.h"
#include "core/clock.h"

namespace lk::uptime {

// Starts the counting task on a one-second periodic timer of `clock`, which
// must live as long as the process. Called once, at the very start of main;
// later calls do nothing.
void Start(Clock& clock = RealClock());

// The counter (an atomic load).
uint32_t Get();

// The counting task's body: lets the first tick of `ticks` pass, adds 1 to
// `counter` for each later one, and returns when `ticks` is closed.
void Count(std::atomic<uint32_t>& counter, const Chan<TimePoint>& ticks);

}  // namespace lk::uptime
