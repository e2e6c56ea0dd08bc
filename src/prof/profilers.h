// The profile types behind Profile (prof.h). Internal to the module; exposed
// for its tests.
#pragma once

#include <memory>
#include <string>

#include "core/error.h"

namespace lk::prof {

// One profile type, set up. Destroying it undoes the set-up (a CPU profile
// still running is stopped and dropped). Used by one thread.
class Profiler {
 public:
  virtual ~Profiler() = default;
  // Called before each interval; the CPU profile starts here.
  virtual Error Begin() { return {}; }
  // Called after the interval: replaces `buf`'s content by the profile.
  virtual Error End(std::string& buf) = 0;
};

// Sets up `type` (a word of the table in prof.h) into `out`. Returns an
// error "prof: ..." when the type exists but cannot be set up here; leaves
// `out` null and returns no error for an unknown word.
Error NewProfiler(const std::string& type, const std::string& option, std::unique_ptr<Profiler>& out);

std::unique_ptr<Profiler> NewCpuProfiler();
Error NewHeapProfiler(std::unique_ptr<Profiler>& out);
std::unique_ptr<Profiler> NewThreadsSnapshot();

// The folder for private temporary files: $TMPDIR when set and not empty,
// else /tmp.
std::string TempFolder();

}  // namespace lk::prof
