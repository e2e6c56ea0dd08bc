// The one-processor limit of the agent: every thread of the process, present
// and future, runs on the same single CPU, so tasks interleave but never run
// in parallel. The threads also run as batch work (SCHED_BATCH): a task that
// another one wakes waits until the running one waits, instead of preempting
// it, so one tick's hand-offs cost no extra context switches, and the
// agent's wake-ups never preempt the host's other programs. Meant for
// start-up.
#pragma once

#include "core/error.h"

namespace lk::metricagent {

// Pins every thread of the process to the first CPU it is allowed to use
// and makes it batch work (threads started later inherit both). Returns the
// system's first error when a setting cannot be read or applied.
Error LimitToOneProcessor();

}  // namespace lk::metricagent
