// Registration of the node's cluster, run once per start of the collector
// loop as a task of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/error.h"

namespace lk::es_metrics {

// Reports the cluster name for the host to the hosted API and gives back the
// cluster's id there (0: the host runs standalone).
using SetClusterFunc = std::function<Error(uint64_t hostId, const std::string& name, int64_t& clusterId)>;

// Trims `name`; with `enableCluster` and a non-empty name registers it
// through `setCluster` and logs the outcome ("running on cluster %q with id
// %d", "running standalone, cluster is %q", or the warning "SetCluster(%q)
// failed: %v"); otherwise registers the empty name and logs that the node
// runs standalone. Without `setCluster` (no API client) nothing is sent.
void registerCluster(const std::string& name, bool enableCluster, uint64_t hostId, const SetClusterFunc& setCluster);

}  // namespace lk::es_metrics
