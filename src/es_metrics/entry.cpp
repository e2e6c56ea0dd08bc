/*
 * Fills in the agent's identity and its own option, then lets the framework parse every option
 * source.
 */
#include "es_metrics/entry.h"

#include "agents/metricagent/config_init.h"
#include "agents/metricagent/options.h"
#include "aws/factory.h"
#include "es_metrics/build_info.h"

namespace lk::es_metrics {

void configInit(config::Config& cfg, Options& opts, int argc, const char* const* argv) {
  cfg.Name = kAgentName;
  cfg.Version = kAgentVersion;
  cfg.Synopsis = "Larkspindle's Elasticsearch server agent.\n";
  cfg.ConfigFile = "/etc/larkspindle/lk-es-metrics.conf,/etc/larkspindle/global.conf";
  cfg.EnvPrefix = "LK";
  cfg.ParameterStorePrefix = "";
  cfg.BuildVersion = kBuildVersion;
  metricagent::SetHostType("es");
  cfg.Init();
  // Must come before ConfigInit, which does the parsing; an option added later would miss the
  // command line.
  cfg.Add(opts.enableCluster, "enable-cluster", "Register node as part of a cluster");
  cfg.NewParameterStore = aws::SsmParameterStoreFactory();
  metricagent::ConfigInit(cfg, argc, argv);
  // Samples restricted to query comments never carry query text.
  if (!metricagent::Opts().queryCommentPattern.empty()) metricagent::MutableOpts().disableSamplingText = true;
}

}  // namespace lk::es_metrics
