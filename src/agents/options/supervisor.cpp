/*
 * Answers from the environment afresh on each call; the calls share just the once flag that limits
 * the logging.
 */
#include "agents/options/supervisor.h"

#include <cstdlib>
#include <mutex>

#include "log/log.h"

namespace lk::options {

bool IsSupervisorChild() {
  const char* v = std::getenv("__LK_SUPERVISOR");
  const bool child = v != nullptr && *v != '\0';
  static std::once_flag logged;
  std::call_once(logged, [child] { log::Debugln("IsSupervisorChild", child); });
  return child;
}

}  // namespace lk::options
