#include "core/signals/signals.h"

#include <pthread.h>
#include <signal.h>

#include <mutex>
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

}  // namespace

void BlockStandardSignals() {
  const sigset_t set = StandardSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void HandleStandardSignals(const std::function<void(int)>& handler) {
  static std::mutex mu;
  static bool called = false;
  Chan<int> queue(1);
  {
    std::lock_guard<std::mutex> lk(mu);
    if (called) throw std::logic_error("HandleStandardSignals called twice");
    called = true;
    BlockStandardSignals();
    // The receiver never ends: signals arrive for the life of the process.
    Go("signal-recv", [queue] {
      const sigset_t set = StandardSet();
      for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) == 0) queue.try_send(sig);
      }
    });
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
