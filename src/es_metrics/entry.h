// The agent's entry: its identity, the options only this agent has, and the
// start-up that parses every option source.
#pragma once

#include "config/config.h"
#include "core/error.h"

namespace lk::es_metrics {

// The values of this agent's own options.
struct Options {
  bool enableCluster = true;  // register the node as part of its cluster
};

// Writes the agent's identity into `cfg`, registers this agent's options bound
// to `opts` and parses every option source with the process's command line.
// The print-and-exit options (--version, --help, ...) end the process here.
Error configInit(config::Config& cfg, Options& opts, int argc, const char* const* argv);

}  // namespace lk::es_metrics
