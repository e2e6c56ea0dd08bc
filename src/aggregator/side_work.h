// Work that a sending loop runs on its own thread beside the metric queue.
#pragma once

#include <functional>

#include "core/select.h"
#include "core/telemetry/telemetry.h"

namespace lk::aggregator {

// Takes a sample exactly as the loop takes one from the metric queue.
using Emit = std::function<void(telemetry::Sample)>;
// Work that shares a sending loop's thread instead of waking a thread of its
// own and the sender's for each sample: called once as the loop starts, it
// adds its cases to the loop's Select; their handlers run on the loop's
// thread between samples and hand their samples to `emit` (both live as
// long as the Select, which owns the handlers). A case whose queue has
// closed for good must disable itself (Select::disable). Exceptions thrown
// by a handler leave the loop as the loop's own would.
using SideWork = std::function<void(Select& sel, const Emit& emit)>;

}  // namespace lk::aggregator
