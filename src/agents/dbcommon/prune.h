// Pruning of candidates after a failed connection attempt: candidates that
// must fail the same way are not tried.
#pragma once

#include <cstddef>
#include <vector>

#include "agents/dbcommon/params.h"
#include "core/error.h"

namespace lk::common {

// After candidate `i` of `list` failed with `err` (see conn_error.h):
// - a network error caused by a failed name lookup empties every later
//   candidate with the same host (DEBUG "DNS error trying to connect to %s");
// - a network or request error whose cause says "connection refused"
//   empties every later candidate with the same host and port (DEBUG
//   "Connection refused trying to connect to %s:%s");
// - any other error prunes nothing.
// Emptied entries stay in place; the caller skips empty entries. An `i`
// past the end prunes nothing. `list` belongs to the caller's thread.
void PruneEndpoints(std::vector<Params>& list, size_t i, const Error& err);

}  // namespace lk::common
