/*
 * Turns a profile type word into a ready Profiler and picks the folder for temporary files.
 */
#include "prof/profilers.h"

#include <fmt/format.h>

#include <cstdlib>

namespace lk::prof {

Error NewProfiler(const std::string& type, const std::string& option, std::unique_ptr<Profiler>& out) {
  // Cleared first, so an unknown word or an unsupported type cannot leave the caller's earlier
  // profiler in place.
  out.reset();
  if (type == "cpu") {
    out = NewCpuProfiler();
  } else if (type == "heap") {
    return NewHeapProfiler(out);
  } else if (type == "threadcreate" || type == "threads") {
    out = NewThreadsSnapshot();
  } else if (type == "block" || type == "mutex") {
    return Error(fmt::format("prof: {} profiles are not supported in option '{}'", type, option));
  }
  return {};
}

std::string TempFolder() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

}  // namespace lk::prof
