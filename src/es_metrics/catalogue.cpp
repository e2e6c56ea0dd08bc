// The points of the collection loop itself (HTTP, script, discovery, circuit
// breakers) and the assembly of one node's sample.
#include "es_metrics/catalogue.h"

#include <string>
#include <utility>

#include "es_metrics/catalogue_table.h"

namespace lk::es_metrics {

namespace catalogue {

void Put(telemetry::Sample& sample, std::string_view prefix, std::string_view entry,
         std::string_view name, double value, std::uint8_t kind) {
  std::string full;
  full.reserve(prefix.size() + entry.size() + 1 + name.size());
  full.append(prefix);
  if (!entry.empty()) {
    full.append(entry);
    full.push_back('.');
  }
  full.append(name);
  sample.Points.Put(telemetry::Specimen{std::move(full), value, kind});
}

}  // namespace catalogue

namespace {

using namespace elastic;
using catalogue::d;
using catalogue::g;
using catalogue::Put;
using catalogue::PutAll;
using catalogue::Stat;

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

void PutBreaker(const NodesStatsBreaker& b, std::string_view name, telemetry::Sample& sample) {
  constexpr std::string_view kPrefix = "es.status.node.breaker.";
  Put(sample, kPrefix, name, "estimated_size_in_bytes", static_cast<double>(b.EstimatedSizeInBytes), g);
  Put(sample, kPrefix, name, "overhead", b.Overhead, g);
  Put(sample, kPrefix, name, "tripped", static_cast<double>(b.Tripped), g);
}

}  // namespace

void fillSample(const NodesStatsNode& node, telemetry::Sample& sample) {
  sample.Points.reserve(sample.Points.size() + kMaxNodePoints);
  getStatusIndices(node.Indices, sample);
  getStatusOs(node.OS, sample);
  getStatusProcess(node.Process, sample);
  getStatusJvm(node.JVM, sample);
  getStatusFs(node.FS, sample);
  getStatusTransport(node.Transport, sample);
  PutAll(sample, "es.status.node.http.", node.HTTP, kHttp);
  PutAll(sample, "es.status.node.script.", node.ScriptStats, kScript);
  if (node.Discovery) {
    PutAll(sample, "es.status.node.discovery.", node.Discovery->ClusterStateQueue, kDiscovery);
  }
  getStatusIngest(node.Ingest, sample);
  for (std::size_t i = 0; i < kThreadPoolNames.size(); ++i) {
    getStatusThreadPool(node.ThreadPool[i], kThreadPoolNames[i], sample);
  }
  for (std::size_t i = 0; i < kBreakerNames.size(); ++i) {
    if (node.Breaker[i]) PutBreaker(*node.Breaker[i], kBreakerNames[i], sample);
  }
}

}  // namespace lk::es_metrics
