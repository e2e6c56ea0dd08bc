// Process-wide values that start-up fixes for the agent's tasks: the exit
// handler that stop signals run, the shared one-second ticker, the API
// client, the host-tag syncer and the robust runner's options; and GoRobust,
// which starts a task under that runner.
// Set during start-up (one thread); read-only afterwards. Thread-safe reads.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "agents/robustly/robustly.h"
#include "agents/signals/signals.h"
#include "core/polytick/polytick.h"

namespace lk::apiclient {
class Client;
}
namespace lk::tags {
class Syncer;
}

namespace lk::metricagent {

// Stored by the entry before ConfigInit; ConfigInit's signal handling runs it.
void SetExitHandler(agents::signals::ExitHandler handler);
const agents::signals::ExitHandler& ExitHandler();

// The shared ticker (period 1 s on whole seconds), created by ConfigInit;
// null before that.
std::shared_ptr<polytick::Ticker> SharedTicker();
void SetSharedTicker(std::shared_ptr<polytick::Ticker> ticker);

// The one hosted-API client, created by ConfigInit; null before that.
std::shared_ptr<apiclient::Client> ApiClient();
void SetApiClient(std::shared_ptr<apiclient::Client> client);

// The host-tag syncer, created by ConfigInit; null before that.
std::shared_ptr<tags::Syncer> TagSyncer();
void SetTagSyncer(std::shared_ptr<tags::Syncer> syncer);

// The robust runner's options of the tasks that GoRobust starts; start-up
// sets them from "robust-rate" and "robust-timeout" (AgentRobustOptions).
// Until then: RunOptions{} (limit 1/s, time-out 1 s, no lines).
void SetRobustOptions(robustly::RunOptions options);
robustly::RunOptions RobustOptions();

// The agent's options: RateLimit `rate`, Timeout `timeout`, no retry delay,
// every exception logged with its stack at WARN (log::Warnln).
robustly::RunOptions AgentRobustOptions(double rate, Duration timeout);

// Starts the task `name` (core/task.h) that runs robustly::Run with `body`
// and the options current at this call. The body runs again after each
// exception; the runner ends the process when they come too fast.
void GoRobust(const std::string& name, std::function<void()> body);

}  // namespace lk::metricagent
