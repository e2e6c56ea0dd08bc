#include "core/uptime/uptime.h"

#include <memory>
#include <mutex>

#include "core/task.h"

namespace lk::uptime {
namespace {

std::atomic<uint32_t> processUptime{1};

}  // namespace

void Start(Clock& clock) {
  static std::once_flag once;
  std::call_once(once, [&clock] {
    // Scheduled here rather than in the task, so the timer runs once Start returns.
    auto timer = std::make_shared<PeriodicTimer>(clock, std::chrono::seconds(1));
    Go("uptime", [timer] { Count(processUptime, timer->C()); });
  });
}

uint32_t Get() { return processUptime.load(); }

void Count(std::atomic<uint32_t>& counter, const Chan<TimePoint>& ticks) {
  if (!ticks.recv()) return;  // the first tick is not counted
  while (ticks.recv()) counter.fetch_add(1);
}

}  // namespace lk::uptime
