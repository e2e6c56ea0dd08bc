// The one-processor limit of the agent: every thread of the process, present
// and future, runs on the same single CPU, so tasks interleave but never run
// in parallel. Meant for start-up.
#pragma once

#include "core/error.h"

namespace lk::metricagent {

// Pins every thread of the process to the first CPU it is allowed to use
// (threads started later inherit the setting). Returns the system's error
// when the set cannot be read or applied.
Error LimitToOneProcessor();

}  // namespace lk::metricagent
