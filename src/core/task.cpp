#include "core/task.h"

#include <pthread.h>

#include <thread>

namespace lk {

void Go(const std::string& name, std::function<void()> body) {
  std::thread([name, body = std::move(body)] {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    body();
  }).detach();
}

}  // namespace lk
