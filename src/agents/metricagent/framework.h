// Process-wide values that start-up fixes for the agent's tasks: the exit
// handler that stop signals run, and the shared one-second ticker.
// Set during start-up (one thread); read-only afterwards. Thread-safe reads.
#pragma once

#include <memory>

#include "agents/signals/signals.h"
#include "core/polytick/polytick.h"

namespace lk::metricagent {

// Stored by the entry before ConfigInit; ConfigInit's signal handling runs it.
void SetExitHandler(agents::signals::ExitHandler handler);
const agents::signals::ExitHandler& ExitHandler();

// The shared ticker (period 1 s on whole seconds), created by ConfigInit;
// null before that.
std::shared_ptr<polytick::Ticker> SharedTicker();
void SetSharedTicker(std::shared_ptr<polytick::Ticker> ticker);

}  // namespace lk::metricagent
