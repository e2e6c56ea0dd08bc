#include "core/signals/signals.h"

#include <pthread.h>
#include <signal.h>

#include <mutex>
#include <optional>
#include <stdexcept>

#include "core/chan.h"
#include "core/task.h"

namespace lk::signals {
namespace {

sigset_t StandardSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// The one receiver of the process: a task in sigwait that hands each signal
// to the handler task once there is one, else to the early function.
struct Receiver {
  std::mutex mu;
  bool running = false;
  std::function<void(int)> early;
  std::optional<Chan<int>> queue;  // the handler task's, once it runs
};

Receiver& TheReceiver() {
  static Receiver* r = new Receiver;  // its task runs for the life of the process
  return *r;
}

void StartLocked(Receiver& r) {
  if (r.running) return;
  r.running = true;
  Go("signal-recv", [&r] {
    const sigset_t set = StandardSet();
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      std::function<void(int)> early;
      {
        std::lock_guard<std::mutex> lk(r.mu);
        if (r.queue) {
          r.queue->try_send(sig);
          continue;
        }
        early = r.early;
      }
      if (early) early(sig);
    }
  });
}

}  // namespace

void BlockStandardSignals() {
  const sigset_t set = StandardSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void CatchStandardSignals(std::function<void(int)> early) {
  BlockStandardSignals();
  Receiver& r = TheReceiver();
  std::lock_guard<std::mutex> lk(r.mu);
  r.early = std::move(early);
  StartLocked(r);
}

void HandleStandardSignals(const std::function<void(int)>& handler) {
  Receiver& r = TheReceiver();
  Chan<int> queue(1);
  {
    std::lock_guard<std::mutex> lk(r.mu);
    if (r.queue) throw std::logic_error("HandleStandardSignals called twice");
    r.queue = queue;
    BlockStandardSignals();
    StartLocked(r);
  }
  for (;;) {
    if (auto sig = queue.recv()) handler(*sig);
  }
}

std::string SignalText(int sig) {
  switch (sig) {
    case SIGINT: return "interrupt";
    case SIGTERM: return "terminated";
    default: return "signal " + std::to_string(sig);
  }
}

}  // namespace lk::signals
