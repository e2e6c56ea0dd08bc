// Whether a supervisor started this process.
#pragma once

namespace lk::options {

// True when the environment variable "__LK_SUPERVISOR" is set and not
// empty. Only the first call logs "IsSupervisorChild <result>" at DEBUG.
// Safe from any thread.
bool IsSupervisorChild();

}  // namespace lk::options
