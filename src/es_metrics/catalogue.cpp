// The points of the collection loop itself (HTTP, script, discovery, circuit
// breakers) and the assembly of one node's sample.
#include "es_metrics/catalogue.h"

#include <array>
#include <string>
#include <vector>

#include "es_metrics/catalogue_table.h"

namespace lk::es_metrics {

namespace catalogue {

// Turns one node's statistics into the points of a sample. fillSample drives the work: it makes
// room, then passes each section to its own routine or to a table here, and everything lands in
// the same sample. Fixed names are made during static initialization and only borrowed later,
// while Put joins a fresh name through FullName on each call. A static initializer in another
// source file must not fill samples, since it may run before the tables exist.
std::string FullName(std::string_view prefix, std::string_view entry, std::string_view name) {
  std::string full;
  full.reserve(prefix.size() + entry.size() + 1 + name.size());
  full.append(prefix);
  // The prefix has to bring its own final dot; only a non-empty entry gets one added.
  // "es.status.node.thread_pool.", "custom" and "queue" give
  // "es.status.node.thread_pool.custom.queue".
  if (!entry.empty()) {
    full.append(entry);
    full.push_back('.');
  }
  full.append(name);
  return full;
}

void Put(telemetry::Sample& sample, std::string_view prefix, std::string_view entry,
         std::string_view name, double value, std::uint8_t kind) {
  sample.Points.Put(telemetry::Specimen{FullName(prefix, entry, name), value, kind});
}

}  // namespace catalogue

namespace {

using namespace elastic;
using catalogue::d;
using catalogue::g;
using catalogue::Names;
using catalogue::PutBorrowed;
using catalogue::Stat;
using catalogue::Table;

constexpr Stat<NodesStatsNodeHTTP> kHttp[] = {
    {"current_open", &NodesStatsNodeHTTP::CurrentOpen, g},
    {"total_opened", &NodesStatsNodeHTTP::TotalOpened, d},
};

constexpr Stat<NodesStatsScriptStats> kScript[] = {
    {"compilations", &NodesStatsScriptStats::Compilations, d},
    {"cache_evictions", &NodesStatsScriptStats::CacheEvictions, d},
};

constexpr Stat<NodesStatsDiscoveryStats> kDiscovery[] = {
    {"cluster_state_queue.total", &NodesStatsDiscoveryStats::Total, g},
    {"cluster_state_queue.pending", &NodesStatsDiscoveryStats::Pending, g},
    {"cluster_state_queue.committed", &NodesStatsDiscoveryStats::Committed, g},
};

// Built once, never destroyed (see catalogue::Table).
const auto& kHttpTable = *new Table("es.status.node.http.", kHttp);
const auto& kScriptTable = *new Table("es.status.node.script.", kScript);
const auto& kDiscoveryTable = *new Table("es.status.node.discovery.", kDiscovery);

// Per breaker of kBreakerNames: "es.status.node.breaker." + name + "." +
// "estimated_size_in_bytes", "overhead" and "tripped".
constexpr std::array<std::string_view, 3> kBreakerStats = {"estimated_size_in_bytes", "overhead",
                                                           "tripped"};
// The outer index follows kBreakerNames and the inner one kBreakerStats. Points borrow these
// names, so the vector must not change once built.
const auto& kBreakerPointNames = *new auto([] {
  std::vector<std::array<telemetry::MetricName, kBreakerStats.size()>> out;
  for (std::string_view name : kBreakerNames) {
    out.push_back(Names("es.status.node.breaker.", name, kBreakerStats));
  }
  return out;
}());

// `i` is the breaker's place in kBreakerNames; another index would file the values under a
// different breaker. The subscripts 0, 1 and 2 repeat the order of kBreakerStats, so reorder both
// together.
void PutBreaker(const NodesStatsBreaker& b, std::size_t i, telemetry::Sample& sample) {
  const auto& names = kBreakerPointNames[i];
  PutBorrowed(sample, names[0], static_cast<double>(b.EstimatedSizeInBytes), g);
  PutBorrowed(sample, names[1], b.Overhead, g);
  PutBorrowed(sample, names[2], static_cast<double>(b.Tripped), g);
}

}  // namespace

void fillSample(const NodesStatsNode& node, telemetry::Sample& sample) {
  // Counts the points already there: a sample holding 10 gets room for 10 + 231 = 241.
  sample.Points.reserve(sample.Points.size() + kMaxNodePoints);
  getStatusIndices(node.Indices, sample);
  getStatusOs(node.OS, sample);
  getStatusProcess(node.Process, sample);
  getStatusJvm(node.JVM, sample);
  getStatusFs(node.FS, sample);
  getStatusTransport(node.Transport, sample);
  kHttpTable.PutAll(sample, node.HTTP);
  kScriptTable.PutAll(sample, node.ScriptStats);
  // The queue lies inside the optional, so the check must come before the access.
  if (node.Discovery) kDiscoveryTable.PutAll(sample, node.Discovery->ClusterStateQueue);
  getStatusIngest(node.Ingest, sample);
  for (std::size_t i = 0; i < kThreadPoolNames.size(); ++i) {
    // Value and name share the index, so node.ThreadPool must keep the order of kThreadPoolNames.
    getStatusThreadPool(node.ThreadPool[i], kThreadPoolNames[i], sample);
  }
  for (std::size_t i = 0; i < kBreakerNames.size(); ++i) {
    if (node.Breaker[i]) PutBreaker(*node.Breaker[i], i, sample);
  }
}

}  // namespace lk::es_metrics
