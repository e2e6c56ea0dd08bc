// getStatus: the collector loop, the agent's main job. Once per tick it asks
// the local node for its statistics, turns the answer into one Sample of
// "es.status.node." points (catalogue.h) and puts it into the metric queue.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "agents/checkin/checkin.h"
#include "core/chan.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/telemetry/telemetry.h"
#include "elastic/nodestats/nodes_stats.h"

namespace lk::es_metrics {

// Fetches one node-statistics answer into the response, replacing what it
// held (the entry binds the client's NodesStatsService for node "_local").
using FetchNodesStats = std::function<Error(elastic::NodesStatsResponse&)>;
// Registers the node's cluster by its name; getStatus runs it as a task of
// its own and does not wait for it.
using RegisterCluster = std::function<void(std::string clusterName)>;

// Runs in the calling thread until `ticks` is closed (or `metrics` is, since
// then no sample can be delivered any more). For every tick:
//   - fetch the answer; on an error set `state` to Error("") and log the
//     warning "getStatus failed: " + the error's text;
//   - take the first node of the answer; when there is none, or it is null,
//     set Error("") and log the warning "empty stats";
//   - on the first such good answer of this call, start `registerCluster`
//     with the answer's cluster name as the task "registerCluster" (unless
//     it is empty);
//   - build a Sample {hostId, the tick's whole second, the node's points}
//     with fillSample, put it into `metrics` (waiting while it is full) and
//     set `state` to Ok().
// The fetch response, with its storage, is kept across ticks.
void getStatus(Chan<telemetry::Sample> metrics, Chan<TimePoint> ticks, FetchNodesStats fetch,
               checkin::State& state, std::uint64_t hostId, RegisterCluster registerCluster);

}  // namespace lk::es_metrics
