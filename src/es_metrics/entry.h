// The agent's entry: its identity, the options only this agent has, and the
// framework's start-up that parses every option source.
#pragma once

#include "config/config.h"

namespace lk::es_metrics {

inline constexpr char kAgentName[] = "lk-es-metrics";
inline constexpr char kAgentVersion[] = "1.9.178";

// The values of this agent's own options.
struct Options {
  bool enableCluster = true;  // register the node as part of its cluster
};

// Writes the agent's identity into `cfg`, stores the host type "es",
// registers this agent's options bound to `opts` and runs the framework's
// start-up (metricagent::ConfigInit) with the process's command line, which
// ends the process for the print-and-exit options and on start-up errors.
void configInit(config::Config& cfg, Options& opts, int argc, const char* const* argv);

}  // namespace lk::es_metrics
