/*
 * Runs each task body on a detached thread, inside a catch-all that passes an escaping exception
 * to one process-wide atomic handler.
 */
#include "core/task.h"

#include <pthread.h>

#include <atomic>
#include <thread>

namespace lk {
namespace {

std::atomic<PanicHandler> panicHandler{nullptr};

}  // namespace

void Go(const std::string& name, std::function<void()> body) {
  std::thread([name, body = std::move(body)] {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    try {
      body();
    } catch (...) {
      if (const PanicHandler handler = panicHandler.load()) handler(std::current_exception());
      // Reached without a handler, or when the handler returns.
      std::terminate();
    }
  }).detach();
}

void SetPanicHandler(PanicHandler handler) { panicHandler.store(handler); }

}  // namespace lk
