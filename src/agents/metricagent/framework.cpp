/*
 * Holds the values that start-up shares with the agent's tasks in one record under a single mutex,
 * and starts tasks under the robust runner. The setters replace a value and the getters read it,
 * each under the lock for that one step only. The mutex is not recursive, so code holding it must
 * not call another accessor here.
 */
#include "agents/metricagent/framework.h"

#include <mutex>

#include "core/task.h"
#include "log/log.h"

namespace lk::metricagent {
namespace {

struct Framework {
  std::mutex mu;
  agents::signals::ExitHandler exitHandler;
  std::shared_ptr<polytick::Ticker> ticker;
  std::shared_ptr<apiclient::Client> client;
  std::shared_ptr<tags::Syncer> syncer;
  robustly::RunOptions robust;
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

// The caller gets its own shared reference, so a client replaced later by SetApiClient lives on
// until that caller drops it.
std::shared_ptr<apiclient::Client> ApiClient() {
  std::lock_guard<std::mutex> lk(F().mu);
  return F().client;
}

void SetApiClient(std::shared_ptr<apiclient::Client> client) {
  std::lock_guard<std::mutex> lk(F().mu);
  F().client = std::move(client);
}

std::shared_ptr<tags::Syncer> TagSyncer() {
  std::lock_guard<std::mutex> lk(F().mu);
  return F().syncer;
}

void SetTagSyncer(std::shared_ptr<tags::Syncer> syncer) {
  std::lock_guard<std::mutex> lk(F().mu);
  F().syncer = std::move(syncer);
}

void SetRobustOptions(robustly::RunOptions options) {
  std::lock_guard<std::mutex> lk(F().mu);
  F().robust = std::move(options);
}

robustly::RunOptions RobustOptions() {
  std::lock_guard<std::mutex> lk(F().mu);
  return F().robust;
}

robustly::RunOptions AgentRobustOptions(double rate, Duration timeout) {
  robustly::RunOptions o;
  o.RateLimit = rate;
  o.Timeout = timeout;
  o.RetryDelay = Duration::zero();
  o.PrintStack = true;
  o.Logger = [](const std::string& text) { log::Warnln(text); };
  return o;
}

// The options are copied into the task here, so a later SetRobustOptions affects only tasks
// started after it. RobustOptions has released the lock before Go runs.
void GoRobust(const std::string& name, std::function<void()> body) {
  Go(name, [body = std::move(body), options = RobustOptions()] { robustly::Run(body, options); });
}

}  // namespace lk::metricagent
