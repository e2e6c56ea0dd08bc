// The link to the sniffer agent on this host, over which it streams query
// samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agents/common/link.h"

namespace lk::metricagent {

// "<runDir>/<agentName>_<hostId>/ipc".
std::string SnifferSocketPath(const std::string& runDir, const std::string& agentName, uint64_t hostId);

// Opens the link at SnifferSocketPath for "run-dir", `agentName` and
// "host-id" with the check-in name "connectToSniffer", its body started
// with GoRobust, and serves `handlers` on each sniffer connection.
common::LinkSignals ConnectToSniffer(const std::string& agentName, std::vector<common::CommFunc> handlers);

}  // namespace lk::metricagent
