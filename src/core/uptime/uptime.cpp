#include "core/uptime/uptime.h"

#include <atomic>
#include <mutex>

namespace lk::uptime {
namespace {

Duration startedAt;                        // written once, before `startClock` is published
std::atomic<Clock*> startClock{nullptr};  // null until Start

}  // namespace

void Start(Clock& clock) {
  static std::once_flag once;
  std::call_once(once, [&clock] {
    startedAt = clock.Monotonic();
    startClock.store(&clock, std::memory_order_release);
  });
}

uint32_t Get() {
  Clock* clock = startClock.load(std::memory_order_acquire);
  return clock ? CountAt(clock->Monotonic() - startedAt) : 1;
}

uint32_t CountAt(Duration elapsed) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(elapsed).count();
  return seconds < 2 ? 1 : static_cast<uint32_t>(seconds);  // the first firing is not counted
}

}  // namespace lk::uptime
