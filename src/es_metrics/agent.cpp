#include "es_metrics/agent.h"

#include "agents/checkin/checkin.h"
#include "agents/common/aggregator.h"
#include "agents/metricagent/framework.h"
#include "agents/metricagent/options.h"
#include "core/signals/signals.h"
#include "core/task.h"
#include "core/uptime/uptime.h"
#include "elastic/nodes_stats_service.h"
#include "es_metrics/cluster.h"
#include "es_metrics/collector.h"
#include "es_metrics/connect.h"
#include "es_metrics/entry.h"
#include "es_metrics/exit_handler.h"

namespace lk::es_metrics {
namespace {

[[noreturn]] void Park() {
  Signal never;
  for (;;) never.recv();
}

// The collector task: check-in state and ticker subscription "getStatus".
void StartCollector(const Queues& q, std::shared_ptr<elastic::Client> client, bool enableCluster) {
  Go("getStatus", [q, client, enableCluster] {
    auto state = checkin::StartWithTimeout("getStatus", Duration::zero());
    struct ExitState {
      checkin::State& s;
      ~ExitState() { s.Exit(); }
    } exitState{*state};
    auto sub = metricagent::SharedTicker()->Subscribe(state->Name());
    elastic::NodesStatsService svc(*client);
    svc.NodeId({"_local"});
    const uint64_t hostId = metricagent::Opts().hostId;
    getStatus(
        q.metrics, sub->C(), [&svc](elastic::NodesStatsResponse& out) { return svc.Do(Context{}, out); },
        *state, hostId,
        [enableCluster, hostId](std::string name) { registerCluster(name, enableCluster, hostId, nullptr); });
    sub->Unsubscribe();
  });
}

}  // namespace

void Run(int argc, char** argv) {
  // Every thread inherits the blocked stop signals; start-up's signal task takes them.
  signals::BlockStandardSignals();
  uptime::Start();

  Queues q;
  q.senderExited.send(1);
  metricagent::SetExitHandler(MakeExitHandler(q, [] { return metricagent::SharedTicker(); }));

  static config::Config cfg;  // read by tasks for the life of the process
  static Options opts;
  configInit(cfg, opts, argc, argv);
  const metricagent::Options& o = metricagent::Opts();

  // The sender is started: its token comes back when it has drained the metric queue.
  q.senderExited.recv();
  Go("SendToAggregator", [q, uris = o.aggrUri.items, binary = o.aggrBinProto, name = cfg.Name] {
    common::SendToAggregator(uris, binary, name, q.metrics, q.senderExited);
  });

  std::shared_ptr<elastic::Client> client = connectToDB(q.dbExitRequest);
  q.connectFinished.close();
  if (client) StartCollector(q, client, opts.enableCluster);
  Park();
}

}  // namespace lk::es_metrics
