/*
 * Reads the CPU mask of the calling thread, reduces it to the lowest CPU in it, then walks
 * /proc/self/task to give that mask and the batch policy to the threads found there. One failing
 * thread does not stop the walk.
 */
#include "agents/metricagent/one_processor.h"

#include <dirent.h>
#include <sched.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/text.h"

namespace lk::metricagent {

Error LimitToOneProcessor() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
    return Error("sched_getaffinity: " + text::ErrnoText(errno));
  }
  int cpu = -1;
  // The loop ends at the first set bit: with CPUs 2 and 5 allowed, cpu becomes 2.
  for (int i = 0; i < CPU_SETSIZE && cpu < 0; ++i) {
    if (CPU_ISSET(i, &allowed)) cpu = i;
  }
  if (cpu < 0) return Error("sched_getaffinity: no CPU allowed");
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  // Affinity belongs to threads: apply it to each one already running.
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return Error("/proc/self/task: " + text::ErrnoText(errno));
  Error first;
  while (const dirent* e = readdir(dir)) {
    // Skips "." and ".."; the other names are thread IDs in decimal.
    if (e->d_name[0] == '.') continue;
    const pid_t tid = static_cast<pid_t>(std::strtol(e->d_name, nullptr, 10));
    // A thread may end meanwhile (ESRCH); that is no failure.
    if (sched_setaffinity(tid, sizeof one, &one) != 0 && errno != ESRCH && !first) {
      first = Error("sched_setaffinity: " + text::ErrnoText(errno));
    }
    // The zeroed priority is required: Linux refuses SCHED_BATCH with any other static priority.
    const sched_param batch{};
    if (sched_setscheduler(tid, SCHED_BATCH, &batch) != 0 && errno != ESRCH && !first) {
      first = Error("sched_setscheduler: " + text::ErrnoText(errno));
    }
  }
  closedir(dir);
  return first;
}

}  // namespace lk::metricagent
