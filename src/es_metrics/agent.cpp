#include "es_metrics/agent.h"

#include <malloc.h>

#include <csignal>
#include <cstdlib>
#include <exception>

#include "agents/checkin/checkin.h"
#include "agents/common/aggregator.h"
#include "agents/common/fatal.h"
#include "agents/eventreporter/eventreporter.h"
#include "agents/metricagent/features_init.h"
#include "agents/metricagent/framework.h"
#include "agents/metricagent/options.h"
#include "agents/metricagent/query_settings.h"
#include "agents/metricagent/samples.h"
#include "agents/metricagent/sniffer.h"
#include "apiclient/client.h"
#include "core/signals/signals.h"
#include "core/uptime/uptime.h"
#include "elastic/nodes_stats_service.h"
#include "es_metrics/cluster.h"
#include "es_metrics/collector.h"
#include "es_metrics/connect.h"
#include "es_metrics/entry.h"
#include "es_metrics/exit_handler.h"
#include "es_metrics/self_metrics.h"
#include "log/log.h"

namespace lk::es_metrics {
namespace {

[[noreturn]] void Park() {
  Signal never;
  for (;;) never.recv();
}

// A task with a check-in state and a ticker subscription of the same name:
// `work` runs with the state and the subscription's tick queue; the
// subscription ends when the work returns.
void GoTicked(const std::string& name, std::function<void(checkin::State&, Chan<TimePoint>)> work) {
  metricagent::GoRobust(name, [name, work] {
    auto state = checkin::StartWithTimeout(name, Duration::zero());
    checkin::ExitGuard exit(state);
    auto sub = metricagent::SharedTicker()->Subscribe(state->Name());
    work(*state, sub->C());
    sub->Unsubscribe();
  });
}

void StartTasks(const Queues& q, const config::Config& cfg) {
  const metricagent::Options& o = metricagent::Opts();
  const std::shared_ptr<apiclient::Client> client = metricagent::ApiClient();
  const std::shared_ptr<polytick::Ticker> ticker = metricagent::SharedTicker();
  const uint64_t hostId = o.hostId;
  const std::string name = cfg.Name;

  metricagent::GoRobust("SendLoop", [ticker, token = o.apiToken, hostId] {
    auto sub = ticker->Subscribe("SendLoop");
    checkin::SendLoop(token, hostId, sub->C());
    sub->Unsubscribe();
  });

  // The sender is started: its token comes back when it has drained the metric
  // queue. A stop during start-up may have taken the primed token already;
  // waiting for it here would then block the entry for ever. The self-metric
  // routines run on its thread.
  int token = 0;
  q.senderExited.try_recv(token);
  metricagent::GoRobust("SendToAggregator", [q, uris = o.aggrUri.items, binary = o.aggrBinProto, name,
                                             side = SelfMetrics(hostId, name, ticker)] {
    common::SendToAggregator(uris, binary, name, q.metrics, q.senderExited, RealClock(), side);
  });

  eventreporter::RegisterThrottle("Database Connection Error");
  GoTicked("sendEvents", [q, client, period = o.eventResendPeriod](checkin::State&, Chan<TimePoint> ticks) {
    eventreporter::ReportEvents(client->Events, q.events, ticks, period, std::nullopt);
  });

  q.sniffer->Set(metricagent::ConnectToSniffer(name, {[samples = q.querySamples](auto conn, Signal) {
    metricagent::CollectQuerySamples(std::move(conn), samples, false, nullptr);
    return common::kConnectionDone;
  }}));
  GoTicked("sendQuerySamplesToAPI", [q, client](checkin::State& state, Chan<TimePoint> ticks) {
    if (auto feature = metricagent::QuerySamplesFeature()) feature->MirrorCheckin(state);
    metricagent::SendQuerySamplesToAPI(q.querySamples, ticks, state, client, metricagent::SecurityGatewayClient());
  });
}

// The collector task: check-in state and ticker subscription "getStatus".
void StartCollector(const Queues& q, std::shared_ptr<elastic::Client> client, bool enableCluster) {
  const uint64_t hostId = metricagent::Opts().hostId;
  const std::shared_ptr<apiclient::Client> api = metricagent::ApiClient();
  GoTicked("getStatus", [q, client, enableCluster, hostId, api](checkin::State& state, Chan<TimePoint> ticks) {
    elastic::NodesStatsService svc(*client);
    svc.NodeId({"_local"});
    const SetClusterFunc setCluster = [api](uint64_t id, const std::string& cluster, int64_t& clusterId) {
      return api->Hosts.SetCluster(id, cluster, clusterId).Err;
    };
    // Once a minute, after a poll, the heap's free pages go back to the system:
    // what the per-minute work (check-ins, reports, reconnections) frees
    // would otherwise stay resident as holes between live blocks.
    int polls = 0;
    const auto fetch = [&svc, &polls](elastic::NodesStatsResponse& out) {
      Error err = svc.Do(Context{}, out);
      if (++polls % 60 == 0) malloc_trim(0);
      return err;
    };
    getStatus(
        q.metrics, ticks, fetch, state, hostId,
        [enableCluster, hostId, setCluster](std::string name) {
          registerCluster(name, enableCluster, hostId, setCluster);
        });
  });
}

void Entry(int argc, char** argv) {
  Queues q;
  q.senderExited.send(1);
  metricagent::SetExitHandler(MakeExitHandler(q, [] { return metricagent::SharedTicker(); }));

  static config::Config cfg;  // read by tasks for the life of the process
  static Options opts;
  configInit(cfg, opts, argc, argv);
  metricagent::InitFeatures(cfg.Name, metricagent::SharedTicker());
  StartTasks(q, cfg);

  std::shared_ptr<elastic::Client> client = connectToDB(q.dbExitRequest);
  q.connectFinished.close();
  if (client) StartCollector(q, client, opts.enableCluster);
  malloc_trim(0);  // hand back what start-up and the connection search used and freed
  Park();
}

// A stop signal before start-up's signal step: nothing runs yet that the
// orderly stop would wind down, and nothing has been announced to the API
// that a shutdown event would close, so the process ends at once.
void StopDuringStartUp(int sig) {
  log::ExitAfter(0, [sig] {
    log::Println(kAgentName, "version", kAgentVersion, "exiting on", signals::SignalText(sig) + ":",
                 "start-up interrupted");
  });
}

}  // namespace

void Run(int argc, char** argv) {
  // One malloc arena for every thread: on one processor there is no
  // contention to avoid, and memory freed by one task serves the others.
  // Blocks of 64 KiB and more (compression state, large answers) get their
  // own mappings, which go back to the system when freed instead of
  // staying resident as holes in the heap.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 64 * 1024);
  common::CatchTaskPanics();
  // Every thread inherits the blocked stop signals: they reach the early
  // stop until start-up's signal task takes them over.
  signals::CatchStandardSignals(StopDuringStartUp);
  // A peer that closes a connection while we write must give an error, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  uptime::Start();
  try {
    Entry(argc, argv);
  } catch (...) {
    common::CatchPanic(std::current_exception());
  }
  std::abort();  // not reached: the entry parks for ever and CatchPanic ends the process
}

}  // namespace lk::es_metrics
