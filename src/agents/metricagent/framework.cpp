#include "agents/metricagent/framework.h"

#include <mutex>

namespace lk::metricagent {
namespace {

struct Framework {
  std::mutex mu;
  agents::signals::ExitHandler exitHandler;
  std::shared_ptr<polytick::Ticker> ticker;
};

Framework& F() {
  static Framework* f = new Framework;  // read by tasks until the process ends
  return *f;
}

}  // namespace

void SetExitHandler(agents::signals::ExitHandler handler) {
  std::lock_guard<std::mutex> lk(F().mu);
  F().exitHandler = std::move(handler);
}

const agents::signals::ExitHandler& ExitHandler() {
  std::lock_guard<std::mutex> lk(F().mu);
  return F().exitHandler;
}

std::shared_ptr<polytick::Ticker> SharedTicker() {
  std::lock_guard<std::mutex> lk(F().mu);
  return F().ticker;
}

void SetSharedTicker(std::shared_ptr<polytick::Ticker> ticker) {
  std::lock_guard<std::mutex> lk(F().mu);
  F().ticker = std::move(ticker);
}

}  // namespace lk::metricagent
