/*
 * Tries the cases in rotation and, when none can proceed, sleeps on one waiter registered with
 * every enabled queue. A wake-up only prompts another look, since another thread may have taken
 * the value. Handlers run once the waiter is withdrawn.
 */
#include "core/select.h"

namespace lk {

// With 3 cases and next_ at 2 the order is 2, 0, 1; if 0 fires, next_ becomes 1.
std::optional<size_t> Select::try_all() {
  const size_t n = cases_.size();
  for (size_t k = 0; k < n; ++k) {
    const size_t i = (next_ + k) % n;
    if (!cases_[i]->disabled && cases_[i]->try_fire()) {
      next_ = (i + 1) % n;
      return i;
    }
  }
  return std::nullopt;
}

std::optional<size_t> Select::block(const std::chrono::steady_clock::time_point* deadline) {
  for (;;) {
    if (auto i = try_all()) {
      cases_[*i]->run();
      return i;
    }
    // Register, then look again: a change between the first look and the
    // registration is then either seen now or wakes the waiter.
    detail::Waiter w;
    for (auto& c : cases_) {
      if (c->disabled) continue;
      c->core().add_waiter(&w);
      c->arm();
    }
    std::optional<size_t> fired = try_all();
    bool timed_out = false;
    if (!fired) {
      std::unique_lock<std::mutex> lk(w.mu);
      if (deadline) {
        timed_out = !w.cv.wait_until(lk, *deadline, [&] { return w.woken; });
      } else {
        w.cv.wait(lk, [&] { return w.woken; });
      }
    }
    // w is on the stack, so it must leave the queues before this scope ends; a handler run earlier
    // could disable() a case and make this loop skip it.
    for (auto& c : cases_) {
      if (c->disabled) continue;
      c->disarm();
      c->core().remove_waiter(&w);
    }
    if (fired) {
      cases_[*fired]->run();
      return fired;
    }
    // A case that became ready as the deadline passed still beats the timeout.
    if (timed_out) {
      if (auto i = try_all()) {
        cases_[*i]->run();
        return i;
      }
      return std::nullopt;
    }
  }
}

size_t Select::wait() { return *block(nullptr); }

std::optional<size_t> Select::poll() {
  auto i = try_all();
  if (i) cases_[*i]->run();
  return i;
}

std::optional<size_t> Select::wait_until(std::chrono::steady_clock::time_point deadline) {
  return block(&deadline);
}

std::optional<size_t> Select::wait_until(const Chan<TimerValue>& timeout) {
  const size_t timeoutCase = cases_.size();
  recv<TimerValue>(timeout, nullptr);
  const size_t fired = *block(nullptr);
  cases_.pop_back();
  // With 3 cases plus the timeout, case 2 firing leaves next_ at 3, the slot just removed.
  if (next_ >= cases_.size()) next_ = 0;
  if (fired == timeoutCase) return std::nullopt;
  return fired;
}

}  // namespace lk
