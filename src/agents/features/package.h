// The package-wide data of features, shared by its source files. Internal.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agents/features/features.h"
#include "core/clock.h"

namespace lk::features::detail {

class feature;

struct Package {
  std::mutex mu;  // guards everything below and every feature's data
  std::map<std::string, std::shared_ptr<feature>> features;
  // Set when a feature is registered or its state, severity or an attribute
  // changes; cleared by SendLoop when it takes a snapshot. Written under mu;
  // SendLoop's skip test reads it without the lock.
  std::atomic<bool> changed{false};
  Clock* clock = &RealClock();
};

Package& Pkg();

// Every feature's published form, in name order. Call with Pkg().mu held.
std::vector<apiclient::AgentFeature> ListLocked();

}  // namespace lk::features::detail
