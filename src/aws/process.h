// Running a command for its standard output, bounded in time and size: how
// a profile's credential_process is run.
//
// Thread-safe; the calling thread waits for the command.
#pragma once

#include <string>

#include "core/clock.h"
#include "core/error.h"

namespace lk::aws {

// Runs `command` as "sh -c <command>" in its own process group, with the
// process's environment, standard input from /dev/null and standard error
// shared with this process; `out` gets its standard output. Succeeds when
// the command exits with status 0 within `limit` having written at most
// `maxOutput` bytes; otherwise the process group is killed and the error
// says which ("exit status 2", "killed by signal 9", "no answer within
// 1m0s", "output exceeds 65536 bytes"). Error texts never hold the command
// or its output, which may carry secrets.
Error RunShell(const std::string& command, Duration limit, size_t maxOutput, std::string& out);

}  // namespace lk::aws
