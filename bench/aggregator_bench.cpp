// Per-second metric path: building a sample of ~230 node statistics, flattening
// it, and encoding it for the aggregator in both wire protocols.
#include <benchmark/benchmark.h>

#include <span>
#include <string>
#include <vector>

#include "aggregator/encode.h"
#include "core/telemetry/telemetry.h"

namespace {

using lk::telemetry::Observation;
using lk::telemetry::Sample;

// Times three stages of the metric path separately: filling a sample, flattening it into
// observations, and encoding those as binary messages or plain lines. Names and values come from
// fixed lists and a fixed seed, so every run works on the same input. Each benchmark prepares the
// input of its own stage before the timed loop, so earlier stages do not count towards its time.
// This constant sets how many names are generated and is also the divisor for the per-point
// figures, so the two must stay equal.
constexpr std::size_t kPoints = 230;

// Names shaped like the collector's: "es.status.node." plus a statistic path,
// 30 to 70 bytes long.
std::vector<std::string> NodeStatNames() {
  // The lists give 18 * 6 = 108 thread pool names, 16 * 6 = 96 index names and 14 JVM names, 218
  // in all.
  std::vector<std::string> names;
  const char* pools[] = {"analyze", "fetch_shard_started", "fetch_shard_store", "flush",
                         "force_merge", "generic", "get", "management", "refresh",
                         "search", "search_throttled", "snapshot", "warmer", "write",
                         "system_read", "system_write", "ml_utility", "searchable_snapshots"};
  const char* pool_stats[] = {"threads", "queue", "active", "rejected", "largest", "completed"};
  for (const char* p : pools) {
    for (const char* s : pool_stats) names.push_back(std::string("es.status.node.thread_pool.") + p + "." + s);
  }
  const char* sections[] = {"docs", "store", "indexing", "get", "search", "merges", "refresh",
                            "flush", "warmer", "query_cache", "fielddata", "segments",
                            "translog", "request_cache", "recovery", "completion"};
  const char* section_stats[] = {"total", "time_in_millis", "current", "query_total",
                                 "memory_size_in_bytes", "evictions"};
  for (const char* s : sections) {
    for (const char* t : section_stats) names.push_back(std::string("es.status.node.indices.") + s + "." + t);
  }
  const char* jvm[] = {"mem.heap_used_in_bytes", "mem.heap_committed_in_bytes",
                       "mem.non_heap_used_in_bytes", "mem.pools.young.used_in_bytes",
                       "mem.pools.old.used_in_bytes", "mem.pools.survivor.used_in_bytes",
                       "threads.count", "threads.peak_count",
                       "gc.collectors.young.collection_count",
                       "gc.collectors.young.collection_time_in_millis",
                       "gc.collectors.old.collection_count",
                       "gc.collectors.old.collection_time_in_millis",
                       "buffer_pools.direct.used_in_bytes", "buffer_pools.mapped.count"};
  for (const char* j : jvm) names.push_back(std::string("es.status.node.jvm.") + j);
  // Tops the list up to kPoints: with 218 names so far it adds twelve, dm-0 to dm-11. It adds none
  // if the lists alone reach the count.
  for (int i = 0; names.size() < kPoints; ++i) {
    names.push_back("es.status.node.fs.io_stats.devices.dm-" + std::to_string(i) + ".write_operations");
  }
  // Has an effect only when the lists above outgrow kPoints; the surplus at the end is then cut
  // off.
  names.resize(kPoints);
  return names;
}

Sample BuildSample(const std::vector<std::string>& names) {
  Sample s;
  s.Host = 1234567890123ULL;
  s.Timestamp = 1700000000u;
  s.Points.reserve(names.size() + 1);
  // Mostly whole counters up to ten digits, every fourth a fractional level.
  std::uint64_t x = 88172645463325252ULL;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // A xorshift step. The state must start non-zero, since zero would map to itself and make
    // every value 0.
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // Below 10^10, so the double holds the integer exactly.
    const double whole = static_cast<double>(x % 10000000000ULL);
    // Indexes 0, 4, ... 228 become levels: 58 of the 230 points, leaving 172 running totals.
    if (i % 4 == 0) {
      s.Points.Put({names[i], whole / 1024, lk::telemetry::kTypeLevel});
    } else {
      s.Points.Put({names[i], whole, lk::telemetry::kTypeRunningTotal});
    }
  }
  return s;
}

std::vector<Observation> FlatSample() {
  std::vector<Observation> obs;
  lk::telemetry::Flatten(BuildSample(NodeStatNames()), obs);
  return obs;
}

// Call after the timed loop, when the iteration count is final. The inverted rate yields seconds
// per point: an iteration of 23 us over 230 points shows as 100 ns.
void PerPoint(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kPoints));
  state.counters["time/point"] = benchmark::Counter(
      kPoints, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_BuildSample(benchmark::State& state) {
  const std::vector<std::string> names = NodeStatNames();
  // The temporary sample dies within the iteration, so its destruction is timed as well.
  for (auto _ : state) benchmark::DoNotOptimize(BuildSample(names));
  PerPoint(state);
}
BENCHMARK(BM_BuildSample);

void BM_Flatten(benchmark::State& state) {
  const Sample s = BuildSample(NodeStatNames());
  // Declared outside the loop so that storage it has already grown can serve later iterations.
  std::vector<Observation> obs;
  for (auto _ : state) {
    lk::telemetry::Flatten(s, obs);
    benchmark::DoNotOptimize(obs.data());
  }
  PerPoint(state);
}
BENCHMARK(BM_Flatten);

// All points of one sample into successive messages of the given capacity
// (508: datagram, 7735: stream message).
void BM_EncodeBinbuf(benchmark::State& state) {
  const std::vector<Observation> obs = FlatSample();
  std::vector<char> buf(static_cast<std::size_t>(state.range(0)));
  std::size_t messages = 0;
  for (auto _ : state) {
    std::span<const Observation> rest = obs;
    while (!rest.empty()) {
      const auto r = lk::aggregator::encodeObservationsBinbuf(rest, buf);
      // Without progress the remainder would never shrink and the loop would not end.
      if (r.consumed == 0) break;
      benchmark::DoNotOptimize(r.message.data());
      // Drops the points just handled, so the next message starts at the first one that did not
      // fit.
      rest = rest.subspan(r.consumed);
      ++messages;
    }
  }
  PerPoint(state);
  // The count runs over all iterations and is divided by them: 10000 messages in 1000 iterations
  // show as 10.
  state.counters["messages"] =
      benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_EncodeBinbuf)->Arg(508)->Arg(7735);

// All points of one sample as plain lines joined by "\n".
void BM_EncodePlain(benchmark::State& state) {
  const std::vector<Observation> obs = FlatSample();
  std::string buf;
  for (auto _ : state) {
    // Empties the text but in practice keeps its capacity, so later iterations mostly append
    // without allocating.
    buf.clear();
    for (const Observation& o : obs) {
      lk::aggregator::encodeObservation(o.Host, o.Name, o.Type, o.Value, buf);
      buf += '\n';
    }
    benchmark::DoNotOptimize(buf.data());
  }
  PerPoint(state);
  // The size left by the last iteration, including the newline after the final line. Every
  // iteration encodes the same observations, so no averaging is needed.
  state.counters["bytes"] = static_cast<double>(buf.size());
}
BENCHMARK(BM_EncodePlain);

}  // namespace
