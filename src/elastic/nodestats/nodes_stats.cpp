#include "elastic/nodestats/nodes_stats.h"

#include <cstring>
#include <memory>

#include "core/json/decode.h"
#include "core/json/scan.h"
#include "elastic/nodestats/json_reader.h"

namespace lk::elastic {
namespace detail {

// One Codec per kept record: its name in error texts and the members it
// keeps, listed in the order nodes send them. Members not listed are skipped
// unread.

bool ReadLoadAverage(Reader& r, od::value v, NodesStatsNodeOSCPU& s) {
  return r.ReadFloats(v, kLoadAverageKeys, s.LoadAverage);
}

template <>
struct Codec<NodesStatsDocsStats> {
  using R = NodesStatsDocsStats;
  static constexpr std::string_view kName = "NodesStatsDocsStats";
  static constexpr Member<R> kMembers[] = {
      {"count", ReadMember<&R::Count>},
      {"deleted", ReadMember<&R::Deleted>},
  };
};

template <>
struct Codec<NodesStatsStoreStats> {
  using R = NodesStatsStoreStats;
  static constexpr std::string_view kName = "NodesStatsStoreStats";
  static constexpr Member<R> kMembers[] = {
      {"size_in_bytes", ReadMember<&R::SizeInBytes>},
  };
};

template <>
struct Codec<NodesStatsIndexingStats> {
  using R = NodesStatsIndexingStats;
  static constexpr std::string_view kName = "NodesStatsIndexingStats";
  static constexpr Member<R> kMembers[] = {
      {"index_total", ReadMember<&R::IndexTotal>},
      {"index_time_in_millis", ReadMember<&R::IndexTimeInMillis>},
      {"index_current", ReadMember<&R::IndexCurrent>},
      {"index_failed", ReadMember<&R::IndexFailed>},
      {"delete_total", ReadMember<&R::DeleteTotal>},
      {"delete_time_in_millis", ReadMember<&R::DeleteTimeInMillis>},
      {"delete_current", ReadMember<&R::DeleteCurrent>},
      {"noop_update_total", ReadMember<&R::NoopUpdateTotal>},
  };
};

// A get counter under the name nodes send: it wins over the shorter name.
template <auto M, size_t I>
bool ReadGetTotal(Reader& r, od::value v, NodesStatsGetStats& s) {
  s.sentUnderTotalName[I] = true;
  return r.Read(v, s.*M);
}

// A get counter under the shorter name: checked like any member, kept only
// while the node has not sent the counter under its usual name.
template <auto M, size_t I>
bool ReadGetShort(Reader& r, od::value v, NodesStatsGetStats& s) {
  int64_t value = s.*M;
  if (!r.Read(v, value)) return false;
  if (!s.sentUnderTotalName[I]) s.*M = value;
  return true;
}

template <>
struct Codec<NodesStatsGetStats> {
  using R = NodesStatsGetStats;
  static constexpr std::string_view kName = "NodesStatsGetStats";
  static constexpr Member<R> kMembers[] = {
      {"total", ReadMember<&R::Total>},
      {"time_in_millis", ReadMember<&R::TimeInMillis>},
      {"exists_total", ReadGetTotal<&R::Exists, 0>},
      {"exists_time_in_millis", ReadGetTotal<&R::ExistsTimeInMillis, 1>},
      {"missing_total", ReadGetTotal<&R::Missing, 2>},
      {"missing_time_in_millis", ReadGetTotal<&R::MissingTimeInMillis, 3>},
      {"current", ReadMember<&R::Current>},
      {"exists", ReadGetShort<&R::Exists, 0>},
      {"exists_in_millis", ReadGetShort<&R::ExistsTimeInMillis, 1>},
      {"missing", ReadGetShort<&R::Missing, 2>},
      {"missing_in_millis", ReadGetShort<&R::MissingTimeInMillis, 3>},
  };
};

template <>
struct Codec<NodesStatsSearchStats> {
  using R = NodesStatsSearchStats;
  static constexpr std::string_view kName = "NodesStatsSearchStats";
  static constexpr Member<R> kMembers[] = {
      {"open_contexts", ReadMember<&R::OpenContexts>},
      {"query_total", ReadMember<&R::QueryTotal>},
      {"query_time_in_millis", ReadMember<&R::QueryTimeInMillis>},
      {"query_current", ReadMember<&R::QueryCurrent>},
      {"fetch_total", ReadMember<&R::FetchTotal>},
      {"fetch_time_in_millis", ReadMember<&R::FetchTimeInMillis>},
      {"fetch_current", ReadMember<&R::FetchCurrent>},
      {"scroll_total", ReadMember<&R::ScrollTotal>},
      {"scroll_time_in_millis", ReadMember<&R::ScrollTimeInMillis>},
      {"scroll_current", ReadMember<&R::ScrollCurrent>},
  };
};

template <>
struct Codec<NodesStatsMergeStats> {
  using R = NodesStatsMergeStats;
  static constexpr std::string_view kName = "NodesStatsMergeStats";
  static constexpr Member<R> kMembers[] = {
      {"current", ReadMember<&R::Current>},
      {"current_docs", ReadMember<&R::CurrentDocs>},
      {"current_size_in_bytes", ReadMember<&R::CurrentSizeInBytes>},
      {"total", ReadMember<&R::Total>},
      {"total_time_in_millis", ReadMember<&R::TotalTimeInMillis>},
      {"total_docs", ReadMember<&R::TotalDocs>},
      {"total_size_in_bytes", ReadMember<&R::TotalSizeInBytes>},
      {"total_stopped_time_in_millis", ReadMember<&R::TotalStoppedTimeInMillis>},
      {"total_throttled_time_in_millis", ReadMember<&R::TotalThrottledTimeInMillis>},
      {"total_auto_throttle_in_bytes", ReadMember<&R::TotalThrottleBytesInBytes>},
  };
};

template <>
struct Codec<NodesStatsRefreshStats> {
  using R = NodesStatsRefreshStats;
  static constexpr std::string_view kName = "NodesStatsRefreshStats";
  static constexpr Member<R> kMembers[] = {
      {"total", ReadMember<&R::Total>},
      {"total_time_in_millis", ReadMember<&R::TotalTimeInMillis>},
  };
};

template <>
struct Codec<NodesStatsFlushStats> {
  using R = NodesStatsFlushStats;
  static constexpr std::string_view kName = "NodesStatsFlushStats";
  static constexpr Member<R> kMembers[] = {
      {"total", ReadMember<&R::Total>},
      {"total_time_in_millis", ReadMember<&R::TotalTimeInMillis>},
  };
};

template <>
struct Codec<NodesStatsWarmerStats> {
  using R = NodesStatsWarmerStats;
  static constexpr std::string_view kName = "NodesStatsWarmerStats";
  static constexpr Member<R> kMembers[] = {
      {"current", ReadMember<&R::Current>},
      {"total", ReadMember<&R::Total>},
      {"total_time_in_millis", ReadMember<&R::TotalTimeInMillis>},
  };
};

template <>
struct Codec<NodesStatsQueryCacheStats> {
  using R = NodesStatsQueryCacheStats;
  static constexpr std::string_view kName = "NodesStatsQueryCacheStats";
  static constexpr Member<R> kMembers[] = {
      {"memory_size_in_bytes", ReadMember<&R::MemorySizeInBytes>},
      {"total_count", ReadMember<&R::TotalCount>},
      {"hit_count", ReadMember<&R::HitCount>},
      {"miss_count", ReadMember<&R::MissCount>},
      {"cache_size", ReadMember<&R::CacheSize>},
      {"cache_count", ReadMember<&R::CacheCount>},
      {"evictions", ReadMember<&R::Evictions>},
  };
};

template <>
struct Codec<NodesStatsFielddataStats> {
  using R = NodesStatsFielddataStats;
  static constexpr std::string_view kName = "NodesStatsFielddataStats";
  static constexpr Member<R> kMembers[] = {
      {"memory_size_in_bytes", ReadMember<&R::MemorySizeInBytes>},
      {"evictions", ReadMember<&R::Evictions>},
  };
};

template <>
struct Codec<NodesStatsCompletionStats> {
  using R = NodesStatsCompletionStats;
  static constexpr std::string_view kName = "NodesStatsCompletionStats";
  static constexpr Member<R> kMembers[] = {
      {"size_in_bytes", ReadMember<&R::SizeInBytes>},
  };
};

template <>
struct Codec<NodesStatsSegmentsStats> {
  using R = NodesStatsSegmentsStats;
  static constexpr std::string_view kName = "NodesStatsSegmentsStats";
  static constexpr Member<R> kMembers[] = {
      {"count", ReadMember<&R::Count>},
      {"memory_in_bytes", ReadMember<&R::MemoryInBytes>},
      {"terms_memory_in_bytes", ReadMember<&R::TermsMemoryInBytes>},
      {"stored_fields_memory_in_bytes", ReadMember<&R::StoredFieldsMemoryInBytes>},
      {"term_vectors_memory_in_bytes", ReadMember<&R::TermVectorsMemoryInBytes>},
      {"norms_memory_in_bytes", ReadMember<&R::NormsMemoryInBytes>},
      {"doc_values_memory_in_bytes", ReadMember<&R::DocValuesMemoryInBytes>},
      {"index_writer_memory_in_bytes", ReadMember<&R::IndexWriterMemoryInBytes>},
      {"version_map_memory_in_bytes", ReadMember<&R::VersionMapMemoryInBytes>},
      {"fixed_bit_set_memory_in_bytes", ReadMember<&R::FixedBitSetMemoryInBytes>},
  };
};

template <>
struct Codec<NodesStatsTranslogStats> {
  using R = NodesStatsTranslogStats;
  static constexpr std::string_view kName = "NodesStatsTranslogStats";
  static constexpr Member<R> kMembers[] = {
      {"operations", ReadMember<&R::Operations>},
      {"size_in_bytes", ReadMember<&R::SizeInBytes>},
  };
};

template <>
struct Codec<NodesStatsRequestCacheStats> {
  using R = NodesStatsRequestCacheStats;
  static constexpr std::string_view kName = "NodesStatsRequestCacheStats";
  static constexpr Member<R> kMembers[] = {
      {"memory_size_in_bytes", ReadMember<&R::MemorySizeInBytes>},
      {"evictions", ReadMember<&R::Evictions>},
      {"hit_count", ReadMember<&R::HitCount>},
      {"miss_count", ReadMember<&R::MissCount>},
  };
};

template <>
struct Codec<NodesStatsRecoveryStats> {
  using R = NodesStatsRecoveryStats;
  static constexpr std::string_view kName = "NodesStatsRecoveryStats";
  static constexpr Member<R> kMembers[] = {
      {"current_as_source", ReadMember<&R::CurrentAsSource>},
      {"current_as_target", ReadMember<&R::CurrentAsTarget>},
  };
};

template <>
struct Codec<NodesStatsIndex> {
  using R = NodesStatsIndex;
  static constexpr std::string_view kName = "NodesStatsIndex";
  static constexpr Member<R> kMembers[] = {
      {"docs", ReadMember<&R::Docs>},
      {"store", ReadMember<&R::Store>},
      {"indexing", ReadMember<&R::Indexing>},
      {"get", ReadMember<&R::Get>},
      {"search", ReadMember<&R::Search>},
      {"merges", ReadMember<&R::Merges>},
      {"refresh", ReadMember<&R::Refresh>},
      {"flush", ReadMember<&R::Flush>},
      {"warmer", ReadMember<&R::Warmer>},
      {"query_cache", ReadMember<&R::QueryCache>},
      {"fielddata", ReadMember<&R::Fielddata>},
      {"completion", ReadMember<&R::Completion>},
      {"segments", ReadMember<&R::Segments>},
      {"translog", ReadMember<&R::Translog>},
      {"request_cache", ReadMember<&R::RequestCache>},
      {"recovery", ReadMember<&R::Recovery>},
  };
};

template <>
struct Codec<NodesStatsNodeOSCPU> {
  using R = NodesStatsNodeOSCPU;
  static constexpr std::string_view kName = "NodesStatsNodeOSCPU";
  static constexpr Member<R> kMembers[] = {
      {"percent", ReadMember<&R::Percent>},
      {"load_average", ReadLoadAverage},
  };
};

template <>
struct Codec<NodesStatsNodeOSMem> {
  using R = NodesStatsNodeOSMem;
  static constexpr std::string_view kName = "NodesStatsNodeOSMem";
  static constexpr Member<R> kMembers[] = {
      {"total_in_bytes", ReadMember<&R::TotalInBytes>},
      {"free_in_bytes", ReadMember<&R::FreeInBytes>},
      {"used_in_bytes", ReadMember<&R::UsedInBytes>},
      {"free_percent", ReadMember<&R::FreePercent>},
      {"used_percent", ReadMember<&R::UsedPercent>},
  };
};

template <>
struct Codec<NodesStatsNodeOSSwap> {
  using R = NodesStatsNodeOSSwap;
  static constexpr std::string_view kName = "NodesStatsNodeOSSwap";
  static constexpr Member<R> kMembers[] = {
      {"total_in_bytes", ReadMember<&R::TotalInBytes>},
      {"free_in_bytes", ReadMember<&R::FreeInBytes>},
      {"used_in_bytes", ReadMember<&R::UsedInBytes>},
  };
};

template <>
struct Codec<NodesStatsNodeOS> {
  using R = NodesStatsNodeOS;
  static constexpr std::string_view kName = "NodesStatsNodeOS";
  static constexpr Member<R> kMembers[] = {
      {"cpu", ReadMember<&R::CPU>},
      {"mem", ReadMember<&R::Mem>},
      {"swap", ReadMember<&R::Swap>},
  };
};

template <>
struct Codec<NodesStatsNodeProcessCPU> {
  using R = NodesStatsNodeProcessCPU;
  static constexpr std::string_view kName = "NodesStatsNodeProcessCPU";
  static constexpr Member<R> kMembers[] = {
      {"percent", ReadMember<&R::Percent>},
      {"total_in_millis", ReadMember<&R::TotalInMillis>},
  };
};

template <>
struct Codec<NodesStatsNodeProcessMem> {
  using R = NodesStatsNodeProcessMem;
  static constexpr std::string_view kName = "NodesStatsNodeProcessMem";
  static constexpr Member<R> kMembers[] = {
      {"total_virtual_in_bytes", ReadMember<&R::TotalVirtualInBytes>},
  };
};

template <>
struct Codec<NodesStatsNodeProcess> {
  using R = NodesStatsNodeProcess;
  static constexpr std::string_view kName = "NodesStatsNodeProcess";
  static constexpr Member<R> kMembers[] = {
      {"open_file_descriptors", ReadMember<&R::OpenFileDescriptors>},
      {"max_file_descriptors", ReadMember<&R::MaxFileDescriptors>},
      {"cpu", ReadMember<&R::CPU>},
      {"mem", ReadMember<&R::Mem>},
  };
};

template <>
struct Codec<NodesStatsNodeJVMMem> {
  using R = NodesStatsNodeJVMMem;
  static constexpr std::string_view kName = "NodesStatsNodeJVMMem";
  static constexpr Member<R> kMembers[] = {
      {"heap_used_in_bytes", ReadMember<&R::HeapUsedInBytes>},
      {"heap_used_percent", ReadMember<&R::HeapUsedPercent>},
      {"heap_committed_in_bytes", ReadMember<&R::HeapCommittedInBytes>},
      {"heap_max_in_bytes", ReadMember<&R::HeapMaxInBytes>},
      {"non_heap_used_in_bytes", ReadMember<&R::NonHeapUsedInBytes>},
      {"non_heap_committed_in_bytes", ReadMember<&R::NonHeapCommittedInBytes>},
  };
};

template <>
struct Codec<NodesStatsNodeJVMThreads> {
  using R = NodesStatsNodeJVMThreads;
  static constexpr std::string_view kName = "NodesStatsNodeJVMThreads";
  static constexpr Member<R> kMembers[] = {
      {"count", ReadMember<&R::Count>},
  };
};

template <>
struct Codec<NodesStatsNodeJVMGCCollector> {
  using R = NodesStatsNodeJVMGCCollector;
  static constexpr std::string_view kName = "NodesStatsNodeJVMGCCollector";
  static constexpr const auto& kEntryNames = kGCCollectorNames;
  static constexpr Member<R> kMembers[] = {
      {"collection_count", ReadMember<&R::CollectionCount>},
      {"collection_time_in_millis", ReadMember<&R::CollectionTimeInMillis>},
  };
};

template <>
struct Codec<NodesStatsNodeJVMGC> {
  using R = NodesStatsNodeJVMGC;
  static constexpr std::string_view kName = "NodesStatsNodeJVMGC";
  static constexpr Member<R> kMembers[] = {
      {"collectors", ReadMember<&R::Collectors>},
  };
};

template <>
struct Codec<NodesStatsNodeJVMBufferPool> {
  using R = NodesStatsNodeJVMBufferPool;
  static constexpr std::string_view kName = "NodesStatsNodeJVMBufferPool";
  static constexpr const auto& kEntryNames = kBufferPoolNames;
  static constexpr Member<R> kMembers[] = {
      {"count", ReadMember<&R::Count>},
      {"total_capacity_in_bytes", ReadMember<&R::TotalCapacityInBytes>},
  };
};

template <>
struct Codec<NodesStatsNodeJVMClasses> {
  using R = NodesStatsNodeJVMClasses;
  static constexpr std::string_view kName = "NodesStatsNodeJVMClasses";
  static constexpr Member<R> kMembers[] = {
      {"current_loaded_count", ReadMember<&R::CurrentLoadedCount>},
      {"total_loaded_count", ReadMember<&R::TotalLoadedCount>},
      {"total_unloaded_count", ReadMember<&R::TotalUnloadedCount>},
  };
};

template <>
struct Codec<NodesStatsNodeJVM> {
  using R = NodesStatsNodeJVM;
  static constexpr std::string_view kName = "NodesStatsNodeJVM";
  static constexpr Member<R> kMembers[] = {
      {"mem", ReadMember<&R::Mem>},
      {"threads", ReadMember<&R::Threads>},
      {"gc", ReadMember<&R::GC>},
      {"buffer_pools", ReadMember<&R::BufferPools>},
      {"classes", ReadMember<&R::Classes>},
  };
};

template <>
struct Codec<NodesStatsNodeThreadPool> {
  using R = NodesStatsNodeThreadPool;
  static constexpr std::string_view kName = "NodesStatsNodeThreadPool";
  static constexpr const auto& kEntryNames = kThreadPoolNames;
  static constexpr Member<R> kMembers[] = {
      {"threads", ReadMember<&R::Threads>},
      {"queue", ReadMember<&R::Queue>},
      {"active", ReadMember<&R::Active>},
      {"rejected", ReadMember<&R::Rejected>},
      {"largest", ReadMember<&R::Largest>},
      {"completed", ReadMember<&R::Completed>},
  };
};

template <>
struct Codec<NodesStatsNodeFSEntry> {
  using R = NodesStatsNodeFSEntry;
  static constexpr std::string_view kName = "NodesStatsNodeFSEntry";
  static constexpr Member<R> kMembers[] = {
      {"total_in_bytes", ReadMember<&R::TotalInBytes>},
      {"free_in_bytes", ReadMember<&R::FreeInBytes>},
      {"available_in_bytes", ReadMember<&R::AvailableInBytes>},
  };
};

template <>
struct Codec<NodesStatsNodeFSIOStatsEntry> {
  using R = NodesStatsNodeFSIOStatsEntry;
  static constexpr std::string_view kName = "NodesStatsNodeFSIOStatsEntry";
  static constexpr Member<R> kMembers[] = {
      {"operations", ReadMember<&R::Operations>},
      {"read_operations", ReadMember<&R::ReadOperations>},
      {"write_operations", ReadMember<&R::WriteOperations>},
      {"read_kilobytes", ReadMember<&R::ReadKilobytes>},
      {"write_kilobytes", ReadMember<&R::WriteKilobytes>},
  };
};

template <>
struct Codec<NodesStatsNodeFSIOStats> {
  using R = NodesStatsNodeFSIOStats;
  static constexpr std::string_view kName = "NodesStatsNodeFSIOStats";
  static constexpr Member<R> kMembers[] = {
      {"total", ReadMember<&R::Total>},
  };
};

template <>
struct Codec<NodesStatsNodeFS> {
  using R = NodesStatsNodeFS;
  static constexpr std::string_view kName = "NodesStatsNodeFS";
  static constexpr Member<R> kMembers[] = {
      {"total", ReadMember<&R::Total>},
      {"io_stats", ReadMember<&R::IOStats>},
  };
};

template <>
struct Codec<NodesStatsNodeTransport> {
  using R = NodesStatsNodeTransport;
  static constexpr std::string_view kName = "NodesStatsNodeTransport";
  static constexpr Member<R> kMembers[] = {
      {"server_open", ReadMember<&R::ServerOpen>},
      {"rx_count", ReadMember<&R::RxCount>},
      {"rx_size_in_bytes", ReadMember<&R::RxSizeInBytes>},
      {"tx_count", ReadMember<&R::TxCount>},
      {"tx_size_in_bytes", ReadMember<&R::TxSizeInBytes>},
  };
};

template <>
struct Codec<NodesStatsNodeHTTP> {
  using R = NodesStatsNodeHTTP;
  static constexpr std::string_view kName = "NodesStatsNodeHTTP";
  static constexpr Member<R> kMembers[] = {
      {"current_open", ReadMember<&R::CurrentOpen>},
      {"total_opened", ReadMember<&R::TotalOpened>},
  };
};

template <>
struct Codec<NodesStatsBreaker> {
  using R = NodesStatsBreaker;
  static constexpr std::string_view kName = "NodesStatsBreaker";
  static constexpr const auto& kEntryNames = kBreakerNames;
  static constexpr Member<R> kMembers[] = {
      {"estimated_size_in_bytes", ReadMember<&R::EstimatedSizeInBytes>},
      {"overhead", ReadMember<&R::Overhead>},
      {"tripped", ReadMember<&R::Tripped>},
  };
};

template <>
struct Codec<NodesStatsScriptStats> {
  using R = NodesStatsScriptStats;
  static constexpr std::string_view kName = "NodesStatsScriptStats";
  static constexpr Member<R> kMembers[] = {
      {"compilations", ReadMember<&R::Compilations>},
      {"cache_evictions", ReadMember<&R::CacheEvictions>},
  };
};

template <>
struct Codec<NodesStatsDiscoveryStats> {
  using R = NodesStatsDiscoveryStats;
  static constexpr std::string_view kName = "NodesStatsDiscoveryStats";
  static constexpr Member<R> kMembers[] = {
      {"total", ReadMember<&R::Total>},
      {"pending", ReadMember<&R::Pending>},
      {"committed", ReadMember<&R::Committed>},
  };
};

template <>
struct Codec<NodesStatsDiscovery> {
  using R = NodesStatsDiscovery;
  static constexpr std::string_view kName = "NodesStatsDiscovery";
  static constexpr Member<R> kMembers[] = {
      {"cluster_state_queue", ReadMember<&R::ClusterStateQueue>},
  };
};

template <>
struct Codec<NodesStatsIngestStats> {
  using R = NodesStatsIngestStats;
  static constexpr std::string_view kName = "NodesStatsIngestStats";
  static constexpr Member<R> kMembers[] = {
      {"count", ReadMember<&R::Count>},
      {"time_in_millis", ReadMember<&R::TimeInMillis>},
      {"current", ReadMember<&R::Current>},
      {"failed", ReadMember<&R::Failed>},
  };
};

template <>
struct Codec<NodesStatsIngest> {
  using R = NodesStatsIngest;
  static constexpr std::string_view kName = "NodesStatsIngest";
  static constexpr Member<R> kMembers[] = {
      {"total", ReadMember<&R::Total>},
  };
};

template <>
struct Codec<NodesStatsNode> {
  using R = NodesStatsNode;
  static constexpr std::string_view kName = "NodesStatsNode";
  static constexpr Member<R> kMembers[] = {
      {"indices", ReadMember<&R::Indices>},
      {"os", ReadMember<&R::OS>},
      {"process", ReadMember<&R::Process>},
      {"jvm", ReadMember<&R::JVM>},
      {"thread_pool", ReadMember<&R::ThreadPool>},
      {"fs", ReadMember<&R::FS>},
      {"transport", ReadMember<&R::Transport>},
      {"http", ReadMember<&R::HTTP>},
      {"breakers", ReadMember<&R::Breaker>},
      {"script", ReadMember<&R::ScriptStats>},
      {"discovery", ReadMember<&R::Discovery>},
      {"ingest", ReadMember<&R::Ingest>},
  };
};

// The response being filled. Node entries already in the vector are reused
// (their id buffers included); `used` counts those filled by this answer.
struct ResponseTarget {
  NodesStatsResponse& out;
  size_t used = 0;

  static bool ClusterName(Reader& r, od::value v, ResponseTarget& t) {
    return r.Read(v, t.out.ClusterName);
  }
  static bool Nodes(Reader& r, od::value v, ResponseTarget& t);
};

template <>
struct Codec<ResponseTarget> {
  static constexpr std::string_view kName = "NodesStatsResponse";
  static constexpr Member<ResponseTarget> kMembers[] = {
      {"cluster_name", ResponseTarget::ClusterName},
      {"nodes", ResponseTarget::Nodes},
  };
};

bool ResponseTarget::Nodes(Reader& r, od::value v, ResponseTarget& t) {
  size_t& used = t.used;
  od::object o;
  if (v.get_object().get(o) != simdjson::SUCCESS) {
    used = 0;
    return r.NotObject(v, "map[string]*" + GoType<NodesStatsNode>());
  }
  auto& nodes = t.out.Nodes;
  for (auto field : o) {
    if (auto e = field.error()) return r.Syntax(e);
    od::field& f = field.value_unsafe();
    std::string_view id;
    if (!r.Key(f, id)) return false;
    size_t i = 0;
    while (i < used && nodes[i].first != id) ++i;
    if (i == used) {
      if (used == nodes.size()) nodes.emplace_back();
      nodes[used++].first.assign(id);
    }
    // A map entry is replaced, not merged, when its key repeats.
    nodes[i].second.reset();
    if (!r.Read(f.value(), nodes[i].second)) return false;
  }
  return true;
}

}  // namespace detail

namespace {

using detail::od::json_type;

// simdjson reads a few bytes past the end of its input, so the body is
// copied into a padded buffer kept with the parser.
// A capacity for `size` bytes with room to grow: a node's answer grows by a
// few bytes a second as its totals grow, and a buffer sized to the byte
// would be replaced on every poll.
size_t WithHeadroom(size_t size) {
  constexpr size_t kStep = 64 << 10;
  return (size + size / 8 + kStep) / kStep * kStep;
}

struct ThreadParser {
  detail::od::parser parser;
  std::unique_ptr<char[]> input;
  size_t capacity = 0;

  simdjson::padded_string_view Load(std::string_view body) {
    const size_t need = body.size() + simdjson::SIMDJSON_PADDING;
    if (need > capacity) {
      capacity = WithHeadroom(need);
      input.reset(new char[capacity]);
    }
    if (!body.empty()) std::memcpy(input.get(), body.data(), body.size());
    std::memset(input.get() + body.size(), 0, simdjson::SIMDJSON_PADDING);
    return simdjson::padded_string_view(input.get(), body.size(), capacity);
  }
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Checks what simdjson cannot tell apart well: a body that does not start
// with a JSON value. (On failure the scanner names the fault.)
bool CheckStart(detail::Reader& r, std::string_view body) {
  size_t i = 0;
  while (i < body.size() && IsSpace(body[i])) ++i;
  if (i == body.size()) return r.Syntax(simdjson::EMPTY);
  const char c = body[i];
  if (std::strchr("{[\"-0123456789tfn", c) != nullptr && c != '\0') return true;
  return r.Syntax("no JSON value at the start");
}

bool DecodeDocument(detail::Reader& r, detail::od::document& doc, detail::ResponseTarget& target) {
  json_type t;
  if (auto e = doc.type().get(t)) return r.Syntax(e);
  if (t == json_type::null) {
    bool is_null = false;
    if (doc.is_null().get(is_null) || !is_null) return r.Syntax(simdjson::N_ATOM_ERROR);
  } else if (t != json_type::object) {
    return r.Mismatch(t, detail::GoType<detail::ResponseTarget>());
  } else {
    detail::od::object o;
    if (auto e = doc.get_object().get(o)) return r.Syntax(e);
    if (!r.Members(o, target)) return false;
  }
  // Nothing may follow the one top-level value (the scanner names what does).
  const char* rest = nullptr;
  if (doc.current_location().get(rest) == simdjson::SUCCESS) return r.Syntax("data after the top-level value");
  return true;
}

// This thread's parser and input buffer.
ThreadParser& Local() {
  thread_local ThreadParser tp;
  return tp;
}

// Decodes `body`, whose buffer holds at least SIMDJSON_PADDING bytes past
// its end. A body that is JSON to Go but holds invalid UTF-8 or unpaired
// surrogates in strings is decoded once more with those read as U+FFFD.
Error Decode(detail::od::parser& parser, simdjson::padded_string_view input, NodesStatsResponse& out,
             bool replaced = false) {
  const std::string_view body(input.data(), input.size());
  out.ClusterName.clear();
  detail::Reader r;
  detail::ResponseTarget target{out};
  bool ok = CheckStart(r, body);
  if (ok && parser.capacity() < body.size()) {
    // The parser would otherwise size itself to this body exactly.
    if (auto e = parser.allocate(WithHeadroom(body.size()), parser.max_depth())) ok = r.Syntax(e);
  }
  if (ok) {
    detail::od::document doc;
    if (auto e = parser.iterate(input).get(doc)) {
      ok = r.Syntax(e);
    } else {
      ok = DecodeDocument(r, doc, target);
    }
  }
  if (ok) {
    out.Nodes.resize(target.used);
    return Error();
  }
  out.ClusterName.clear();
  out.Nodes.clear();
  if (!replaced && json::ReadsWithReplacement(body, r.SyntaxCode())) {
    ThreadParser& tp = Local();
    return Decode(tp.parser, tp.Load(json::ReplaceInvalidInStrings(body)), out, true);
  }
  // As Go checks the whole body before decoding, a body that is not JSON
  // fails with the scanner's error whatever was read before the fault.
  if (Error err = json::CheckValid(body)) return err;
  return r.Failure();
}

}  // namespace

Error DecodeNodesStatsResponse(std::string_view body, NodesStatsResponse& out) {
  ThreadParser& tp = Local();
  return Decode(tp.parser, tp.Load(body), out);
}

Error DecodeNodesStatsBody(std::string& body, NodesStatsResponse& out) {
  detail::od::parser& parser = Local().parser;
  const size_t size = body.size();
  // The padding goes into the body's own buffer, which the caller keeps
  // across answers: no copy, and no allocation once the buffer is warm.
  body.resize(size + simdjson::SIMDJSON_PADDING, '\0');
  const Error err = Decode(parser, simdjson::padded_string_view(body.data(), size, body.size()), out);
  body.resize(size);
  return err;
}

}  // namespace lk::elastic
