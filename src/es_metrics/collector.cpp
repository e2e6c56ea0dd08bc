/*
 * Turns ticks into samples: each tick leads to one fetch, and a usable answer becomes a
 * timestamped sample sent to the metric queue.
 */
#include "es_metrics/collector.h"

#include <chrono>
#include <utility>

#include "core/task.h"
#include "core/ts/ts.h"
#include "es_metrics/catalogue.h"
#include "log/log.h"

namespace lk::es_metrics {
void getStatus(Chan<telemetry::Sample> metrics, Chan<TimePoint> ticks, FetchNodesStats fetch,
               checkin::State& state, std::uint64_t hostId, RegisterCluster registerCluster) {
  bool registered = false;
  elastic::NodesStatsResponse resp;
  while (std::optional<TimePoint> tick = ticks.recv()) {
    if (Error err = fetch(resp)) {
      state.Error("");
      log::Warnln("getStatus failed:", err);
      continue;
    }
    if (resp.Nodes.empty() || !resp.Nodes.front().second) {
      state.Error("");
      log::Warnln("empty stats");
      continue;
    }
    // The flag is set only after a successful send, at the end of the pass; failed or empty
    // answers leave registration for a later tick.
    if (!registered && registerCluster) {
      Go("registerCluster", [hook = registerCluster, name = resp.ClusterName] { hook(name); });
    }

    telemetry::Sample sample;
    sample.Host = hostId;
    sample.Timestamp = ts::Of(*tick);
    fillSample(*resp.Nodes.front().second, sample);
    // A refused send means the queue is closed, so the loop ends without reporting Ok.
    if (!metrics.send(std::move(sample))) return;
    state.Ok();
    registered = true;
  }
}

}  // namespace lk::es_metrics
