/*
 * Derives the sniffer's socket path from the process options and hands it to the shared link code,
 * together with a starter that runs the link's body under GoRobust.
 */
#include "agents/metricagent/sniffer.h"

#include "agents/metricagent/framework.h"
#include "agents/metricagent/options.h"
#include "agents/metricagent/paths.h"

namespace lk::metricagent {

std::string SnifferSocketPath(const std::string& runDir, const std::string& agentName, uint64_t hostId) {
  // Run directory "/run/lk", agent "a" and host 7 join "/run/lk", "a_7" and "ipc".
  return JoinPath({runDir, agentName + "_" + std::to_string(hostId), "ipc"});
}

common::LinkSignals ConnectToSniffer(const std::string& agentName, std::vector<common::CommFunc> handlers) {
  const Options& o = Opts();
  return common::ConnectAgents(
      SnifferSocketPath(o.runDir, agentName, o.hostId), "connectToSniffer",
      [](std::function<void()> body) { GoRobust("connectToSniffer", std::move(body)); }, std::move(handlers));
}

}  // namespace lk::metricagent
