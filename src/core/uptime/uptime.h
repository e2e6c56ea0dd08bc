// uptime: about how many whole seconds the process has run. The counter
// reads 1 from the start of the process and grows by one at every whole
// second after the second one, as a one-second timer started with the
// process that lets its first firing pass would count. It is worked out from
// the monotonic clock when read, so nothing wakes every second to keep it.
// Get and Start may be called from any thread.
#pragma once

#include <cstdint>

#include "core/clock.h"

namespace lk::uptime {

// Notes the start on `clock`, which must live as long as the process.
// Called once, at the very start of main; later calls do nothing.
void Start(Clock& clock = RealClock());

// The counter: 1 before Start.
uint32_t Get();

// The counter's value `elapsed` after Start.
uint32_t CountAt(Duration elapsed);

}  // namespace lk::uptime
