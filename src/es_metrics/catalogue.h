// The node-statistics metric catalogue: what the agent reports about the
// local Elasticsearch node, under which names and with which kinds.
//
// Each section routine takes one section of a node's statistics (empty when
// the answer lacks it or has null) and adds one point per reported statistic
// to the sample: Name "es.status.node." + section + the statistic's path,
// Value the statistic as a double, Type "g" (a level) or "d" (a running total
// as the node reports it). Values are reported raw. A routine given no
// section adds nothing; none of them fails. Points are keyed by name, so a
// routine run twice replaces its own points.
//
// The names are built once per process and never freed; the points borrow
// them (telemetry::MetricName), so filling a sample builds no name, except a
// thread pool's outside elastic::kThreadPoolNames.
//
// Pure functions of their arguments; a Sample belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/telemetry/telemetry.h"
#include "elastic/nodestats/nodes_stats.h"

namespace lk::es_metrics {

// The most points one node yields: 125 from the sections, 84 from the
// 14 thread pools, 7 HTTP, script and discovery points, 15 breaker points.
inline constexpr std::size_t kMaxNodePoints = 125 + 84 + 7 + 15;

// "es.status.node.indices.": 73 points.
void getStatusIndices(const std::optional<elastic::NodesStatsIndex>& indices,
                      telemetry::Sample& sample);
// "es.status.node.os.": 12 points.
void getStatusOs(const std::optional<elastic::NodesStatsNodeOS>& os, telemetry::Sample& sample);
// "es.status.node.process.": 5 points.
void getStatusProcess(const std::optional<elastic::NodesStatsNodeProcess>& process,
                      telemetry::Sample& sample);
// "es.status.node.jvm.": 18 points.
void getStatusJvm(const std::optional<elastic::NodesStatsNodeJVM>& jvm, telemetry::Sample& sample);
// "es.status.node.fs.": 8 points.
void getStatusFs(const std::optional<elastic::NodesStatsNodeFS>& fs, telemetry::Sample& sample);
// "es.status.node.transport.": 5 points.
void getStatusTransport(const std::optional<elastic::NodesStatsNodeTransport>& transport,
                        telemetry::Sample& sample);
// "es.status.node.ingest.": 4 points.
void getStatusIngest(const std::optional<elastic::NodesStatsIngest>& ingest,
                     telemetry::Sample& sample);
// "es.status.node.thread_pool." + name + ".": 6 points of the pool `name`.
void getStatusThreadPool(const std::optional<elastic::NodesStatsNodeThreadPool>& pool,
                         std::string_view name, telemetry::Sample& sample);

// Adds every point of one node to `sample`, section by section: indices, OS,
// process, JVM, file system, transport, then "es.status.node.http.",
// "es.status.node.script." and "es.status.node.discovery." (each only when
// its member is present), ingest, the thread pools of
// elastic::kThreadPoolNames and the breakers of elastic::kBreakerNames
// ("es.status.node.breaker." + name + "."). Reserves room for
// kMaxNodePoints more points first.
void fillSample(const elastic::NodesStatsNode& node, telemetry::Sample& sample);

}  // namespace lk::es_metrics
