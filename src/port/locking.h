// The process lock: one running instance per agent name and host. The lock
// is an exclusive, non-blocking lock on a file in the lock directory, held
// through a descriptor that stays open for the life of the process; the
// system releases it when the process ends, however it ends.
//
// Thread safety: meant for start-up, in one thread.
#pragma once

#include <string>

#include "core/error.h"

namespace lk::locking {

// Creates `dir` and its missing parents (mode 0755); a failure is a fatal
// exit (status 1) with "error creating locking directory (<dir>): <error>".
// Opens dir/fileName read-only, creating it with mode 0400, and locks it
// without waiting. Returns the open error, or "Cannot lock file" when
// another process holds the lock. A later call (tests run start-up again)
// first gives up the lock that an earlier one took.
Error LockProcess(const std::string& dir, const std::string& fileName);

// Locks the open file `fd` exclusively without waiting: "Cannot lock file"
// when another open file holds the lock.
Error LockFile_NoBlock(int fd);

// mkdir -p with `mode` for the directories it creates; the error names the
// directory that could not be made ("mkdir /a/b: permission denied").
Error MkdirAll(const std::string& dir, unsigned mode);

}  // namespace lk::locking
