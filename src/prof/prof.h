// prof: the agent's own runtime profiles, taken at a fixed interval and
// uploaded to the hosted API ("profiling" option, "<type>/<interval>", for
// example cpu/30s).
//
// Profile types and what each cycle uploads:
//   cpu          gperftools' CPU profile of the interval (libprofiler, 100
//                samples a second), the binary format pprof reads.
//   heap         a snapshot of the gperftools heap profile (text "heap
//                profile:" format that pprof reads). It needs tcmalloc as
//                the process's allocator: the agent is not linked with it, so
//                this type works only when the agent runs with
//                LD_PRELOAD=libtcmalloc.so.4; otherwise set-up fails. The heap
//                profiler records every allocation from set-up on (gperftools
//                has no run-time control of a sampling period); it is stopped
//                on the way out unless it was running before.
//   threadcreate,
//   threads      a text snapshot of the process's threads from
//                /proc/self/task: one line per thread with its id, name,
//                state and user and system CPU time in clock ticks. Not a
//                pprof profile.
//   block, mutex gperftools has no blocking or lock-contention profile: set-up
//                fails with an error naming the option.
// Every other word is refused as a bad profile type.
#pragma once

#include <cstdint>
#include <string>

#include "core/chan.h"
#include "core/clock.h"
#include "core/error.h"

namespace lk::apiclient {
class Client;
}

namespace lk::prof {

struct Env {
  // The clock the interval is slept on.
  Clock* clock = &RealClock();
  // Closed when the agent stops: a sleep in progress ends at once and
  // Profile returns without an error (the profile of that cycle is dropped).
  Signal stop = Signal();
};

// Parses `option`, sets its profile type up and then, for ever, takes one
// profile per interval and uploads it with client.Agents.SendProfile(hostId,
// agent, type, bytes). Logs at INFO "will send <type> profile every
// <interval>" once, then "sent <type> profile" per upload, or at WARN
// "error sending <type> profile: <error>" (the next cycle goes on).
//
// Returns only on failure or stop. Failures (texts of the returned error):
//   "prof: option '<option>' isn't type/duration" (not exactly one "/"),
//   "prof: bad duration in option '<option>': <error>" (also an interval
//     that is not above zero, which would upload without pause),
//   "prof: bad profile type in option '<option>'",
//   a set-up error of the type ("prof: ..."),
//   "prof: error starting CPU profile: <reason>" (for example another CPU
//     profile is already running in the process).
// Whatever the type set up is undone on every way out.
//
// Runs in the calling thread (the agent starts it as a task of its own).
// One Profile at a time per process: the profilers are process-wide.
Error Profile(apiclient::Client& client, uint64_t hostId, const std::string& agent, const std::string& option,
              const Env& env = {});

}  // namespace lk::prof
