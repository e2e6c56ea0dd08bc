/*
 * Decodes an Elasticsearch node-statistics answer, fed in pieces, into a caller-owned
 * NodesStatsResponse. Codec tables pair JSON member names with functions that turn a record
 * pointer into a Slot, the place and kind for the coming value; nested records lead to further
 * tables, down to plain counters. The stream starts from the slot that Begin gives it and reaches
 * the response through ResponseTarget, which also counts the node entries filled so far. Calls go
 * Begin, then Feed, then Finish, and the response is consistent only after Finish, which trims
 * entries left from an earlier answer or empties everything on failure.
 */
#include "elastic/nodestats/nodes_stats.h"

#include "elastic/nodestats/schema.h"
#include "elastic/nodestats/stream.h"

namespace lk::elastic {
namespace detail {

// One Codec per kept record: its name in error texts and the members it
// keeps, listed in the order nodes send them. Members not listed are skipped
// unread.

Slot LoadAverage(void* record) {
  // The slot carries the address of the member inside the record, so the record must stay where it
  // is until the value has been read. This member has its own function because its slot also needs
  // the key list kLoadAverageKeys, which a member pointer alone can't supply. The cast from void*
  // is unchecked: the function may be listed only in the table of NodesStatsNodeOSCPU.
  return {Slot::kObject, &static_cast<NodesStatsNodeOSCPU*>(record)->LoadAverage, &kFloatsOf<kLoadAverageKeys>};
}

// The two halves of a table row fail differently. A wrong member pointer is a compile error, while
// a misspelt JSON name compiles and leaves its field unfilled, because the real member is then
// skipped as one that is not kept.
template <>
struct Codec<NodesStatsDocsStats> {
  using R = NodesStatsDocsStats;
  // GoType puts "elastic." in front of this name, so this record appears in error texts as
  // elastic.NodesStatsDocsStats. Changing the string changes those texts and nothing about which
  // members are matched.
  static constexpr std::string_view kName = "NodesStatsDocsStats";
  static constexpr Member kMembers[] = {
      {"count", Kept<&R::Count>},
      {"deleted", Kept<&R::Deleted>},
  };
};

template <>
struct Codec<NodesStatsStoreStats> {
  using R = NodesStatsStoreStats;
  static constexpr std::string_view kName = "NodesStatsStoreStats";
  static constexpr Member kMembers[] = {
      {"size_in_bytes", Kept<&R::SizeInBytes>},
  };
};

template <>
struct Codec<NodesStatsIndexingStats> {
  using R = NodesStatsIndexingStats;
  static constexpr std::string_view kName = "NodesStatsIndexingStats";
  static constexpr Member kMembers[] = {
      {"index_total", Kept<&R::IndexTotal>},
      {"index_time_in_millis", Kept<&R::IndexTimeInMillis>},
      {"index_current", Kept<&R::IndexCurrent>},
      {"index_failed", Kept<&R::IndexFailed>},
      {"delete_total", Kept<&R::DeleteTotal>},
      {"delete_time_in_millis", Kept<&R::DeleteTimeInMillis>},
      {"delete_current", Kept<&R::DeleteCurrent>},
      {"noop_update_total", Kept<&R::NoopUpdateTotal>},
  };
};

// A get counter under the name nodes send: it wins over the shorter name.
template <auto M, size_t I>
Slot GetTotal(void* record) {
  // Valid only for a NodesStatsGetStats record, since the pointer arrives untyped and the cast
  // can't be checked.
  auto& s = *static_cast<NodesStatsGetStats*>(record);
  // Set as soon as the name is met, before its value is read, so a later short name can't
  // overwrite the counter. If the short name came first, its value is already stored and the slot
  // returned here overwrites it: "exists":5 followed by "exists_total":7 ends as 7.
  s.sentUnderTotalName[I] = true;
  return SlotFor(s.*M);
}

// A get counter under the shorter name: checked like any member, kept only
// while the node has not sent the counter under its usual name.
template <auto M, size_t I>
Slot GetShort(void* record) {
  // The flag is kept in the record itself, so each record settles the choice between the two names
  // for itself.
  auto& s = *static_cast<NodesStatsGetStats*>(record);
  // A slot without a target still has the integer kind, so the value is checked and then dropped.
  // With "exists_total":7 followed by "exists":5, the flag is already set, the 5 goes nowhere and
  // Exists stays 7. When only the short name arrives, the flag is false and the value is stored as
  // usual.
  return s.sentUnderTotalName[I] ? Slot{Slot::kInt, nullptr} : SlotFor(s.*M);
}

// Four counters can arrive under two names, and both rows of a counter must use the same field and
// the same index: 0 for Exists, 1 for ExistsTimeInMillis, 2 for Missing, 3 for
// MissingTimeInMillis. With differing indices the short name would look at another counter's flag
// and could overwrite the value sent under the longer name. Total, TimeInMillis and Current have
// one name each and need no flag.
template <>
struct Codec<NodesStatsGetStats> {
  using R = NodesStatsGetStats;
  static constexpr std::string_view kName = "NodesStatsGetStats";
  static constexpr Member kMembers[] = {
      {"total", Kept<&R::Total>},
      {"time_in_millis", Kept<&R::TimeInMillis>},
      {"exists_total", GetTotal<&R::Exists, 0>},
      {"exists_time_in_millis", GetTotal<&R::ExistsTimeInMillis, 1>},
      {"missing_total", GetTotal<&R::Missing, 2>},
      {"missing_time_in_millis", GetTotal<&R::MissingTimeInMillis, 3>},
      {"current", Kept<&R::Current>},
      {"exists", GetShort<&R::Exists, 0>},
      {"exists_in_millis", GetShort<&R::ExistsTimeInMillis, 1>},
      {"missing", GetShort<&R::Missing, 2>},
      {"missing_in_millis", GetShort<&R::MissingTimeInMillis, 3>},
  };
};

template <>
struct Codec<NodesStatsSearchStats> {
  using R = NodesStatsSearchStats;
  static constexpr std::string_view kName = "NodesStatsSearchStats";
  static constexpr Member kMembers[] = {
      {"open_contexts", Kept<&R::OpenContexts>},
      {"query_total", Kept<&R::QueryTotal>},
      {"query_time_in_millis", Kept<&R::QueryTimeInMillis>},
      {"query_current", Kept<&R::QueryCurrent>},
      {"fetch_total", Kept<&R::FetchTotal>},
      {"fetch_time_in_millis", Kept<&R::FetchTimeInMillis>},
      {"fetch_current", Kept<&R::FetchCurrent>},
      {"scroll_total", Kept<&R::ScrollTotal>},
      {"scroll_time_in_millis", Kept<&R::ScrollTimeInMillis>},
      {"scroll_current", Kept<&R::ScrollCurrent>},
  };
};

// The JSON name total_auto_throttle_in_bytes fills TotalThrottleBytesInBytes. Matching goes by the
// string alone, so field names are free to differ from what nodes send.
template <>
struct Codec<NodesStatsMergeStats> {
  using R = NodesStatsMergeStats;
  static constexpr std::string_view kName = "NodesStatsMergeStats";
  static constexpr Member kMembers[] = {
      {"current", Kept<&R::Current>},
      {"current_docs", Kept<&R::CurrentDocs>},
      {"current_size_in_bytes", Kept<&R::CurrentSizeInBytes>},
      {"total", Kept<&R::Total>},
      {"total_time_in_millis", Kept<&R::TotalTimeInMillis>},
      {"total_docs", Kept<&R::TotalDocs>},
      {"total_size_in_bytes", Kept<&R::TotalSizeInBytes>},
      {"total_stopped_time_in_millis", Kept<&R::TotalStoppedTimeInMillis>},
      {"total_throttled_time_in_millis", Kept<&R::TotalThrottledTimeInMillis>},
      {"total_auto_throttle_in_bytes", Kept<&R::TotalThrottleBytesInBytes>},
  };
};

// Names are matched only within the enclosing record, so "total" here, in the flush table and in
// the merge table fill three different fields.
template <>
struct Codec<NodesStatsRefreshStats> {
  using R = NodesStatsRefreshStats;
  static constexpr std::string_view kName = "NodesStatsRefreshStats";
  static constexpr Member kMembers[] = {
      {"total", Kept<&R::Total>},
      {"total_time_in_millis", Kept<&R::TotalTimeInMillis>},
  };
};

template <>
struct Codec<NodesStatsFlushStats> {
  using R = NodesStatsFlushStats;
  static constexpr std::string_view kName = "NodesStatsFlushStats";
  static constexpr Member kMembers[] = {
      {"total", Kept<&R::Total>},
      {"total_time_in_millis", Kept<&R::TotalTimeInMillis>},
  };
};

template <>
struct Codec<NodesStatsWarmerStats> {
  using R = NodesStatsWarmerStats;
  static constexpr std::string_view kName = "NodesStatsWarmerStats";
  static constexpr Member kMembers[] = {
      {"current", Kept<&R::Current>},
      {"total", Kept<&R::Total>},
      {"total_time_in_millis", Kept<&R::TotalTimeInMillis>},
  };
};

template <>
struct Codec<NodesStatsQueryCacheStats> {
  using R = NodesStatsQueryCacheStats;
  static constexpr std::string_view kName = "NodesStatsQueryCacheStats";
  static constexpr Member kMembers[] = {
      {"memory_size_in_bytes", Kept<&R::MemorySizeInBytes>},
      {"total_count", Kept<&R::TotalCount>},
      {"hit_count", Kept<&R::HitCount>},
      {"miss_count", Kept<&R::MissCount>},
      {"cache_size", Kept<&R::CacheSize>},
      {"cache_count", Kept<&R::CacheCount>},
      {"evictions", Kept<&R::Evictions>},
  };
};

template <>
struct Codec<NodesStatsFielddataStats> {
  using R = NodesStatsFielddataStats;
  static constexpr std::string_view kName = "NodesStatsFielddataStats";
  static constexpr Member kMembers[] = {
      {"memory_size_in_bytes", Kept<&R::MemorySizeInBytes>},
      {"evictions", Kept<&R::Evictions>},
  };
};

template <>
struct Codec<NodesStatsCompletionStats> {
  using R = NodesStatsCompletionStats;
  static constexpr std::string_view kName = "NodesStatsCompletionStats";
  static constexpr Member kMembers[] = {
      {"size_in_bytes", Kept<&R::SizeInBytes>},
  };
};

template <>
struct Codec<NodesStatsSegmentsStats> {
  using R = NodesStatsSegmentsStats;
  static constexpr std::string_view kName = "NodesStatsSegmentsStats";
  static constexpr Member kMembers[] = {
      {"count", Kept<&R::Count>},
      {"memory_in_bytes", Kept<&R::MemoryInBytes>},
      {"terms_memory_in_bytes", Kept<&R::TermsMemoryInBytes>},
      {"stored_fields_memory_in_bytes", Kept<&R::StoredFieldsMemoryInBytes>},
      {"term_vectors_memory_in_bytes", Kept<&R::TermVectorsMemoryInBytes>},
      {"norms_memory_in_bytes", Kept<&R::NormsMemoryInBytes>},
      {"doc_values_memory_in_bytes", Kept<&R::DocValuesMemoryInBytes>},
      {"index_writer_memory_in_bytes", Kept<&R::IndexWriterMemoryInBytes>},
      {"version_map_memory_in_bytes", Kept<&R::VersionMapMemoryInBytes>},
      {"fixed_bit_set_memory_in_bytes", Kept<&R::FixedBitSetMemoryInBytes>},
  };
};

template <>
struct Codec<NodesStatsTranslogStats> {
  using R = NodesStatsTranslogStats;
  static constexpr std::string_view kName = "NodesStatsTranslogStats";
  static constexpr Member kMembers[] = {
      {"operations", Kept<&R::Operations>},
      {"size_in_bytes", Kept<&R::SizeInBytes>},
  };
};

template <>
struct Codec<NodesStatsRequestCacheStats> {
  using R = NodesStatsRequestCacheStats;
  static constexpr std::string_view kName = "NodesStatsRequestCacheStats";
  static constexpr Member kMembers[] = {
      {"memory_size_in_bytes", Kept<&R::MemorySizeInBytes>},
      {"evictions", Kept<&R::Evictions>},
      {"hit_count", Kept<&R::HitCount>},
      {"miss_count", Kept<&R::MissCount>},
  };
};

template <>
struct Codec<NodesStatsRecoveryStats> {
  using R = NodesStatsRecoveryStats;
  static constexpr std::string_view kName = "NodesStatsRecoveryStats";
  static constexpr Member kMembers[] = {
      {"current_as_source", Kept<&R::CurrentAsSource>},
      {"current_as_target", Kept<&R::CurrentAsTarget>},
  };
};

// The members here are records with tables of their own above. A further section needs its Codec
// placed before this one, because a template specialisation has to be declared before the first
// use that would instantiate it.
template <>
struct Codec<NodesStatsIndex> {
  using R = NodesStatsIndex;
  static constexpr std::string_view kName = "NodesStatsIndex";
  static constexpr Member kMembers[] = {
      {"docs", Kept<&R::Docs>},
      {"store", Kept<&R::Store>},
      {"indexing", Kept<&R::Indexing>},
      {"get", Kept<&R::Get>},
      {"search", Kept<&R::Search>},
      {"merges", Kept<&R::Merges>},
      {"refresh", Kept<&R::Refresh>},
      {"flush", Kept<&R::Flush>},
      {"warmer", Kept<&R::Warmer>},
      {"query_cache", Kept<&R::QueryCache>},
      {"fielddata", Kept<&R::Fielddata>},
      {"completion", Kept<&R::Completion>},
      {"segments", Kept<&R::Segments>},
      {"translog", Kept<&R::Translog>},
      {"request_cache", Kept<&R::RequestCache>},
      {"recovery", Kept<&R::Recovery>},
  };
};

// load_average is an object of floats rather than a single number, hence the LoadAverage function
// in place of Kept.
template <>
struct Codec<NodesStatsNodeOSCPU> {
  using R = NodesStatsNodeOSCPU;
  static constexpr std::string_view kName = "NodesStatsNodeOSCPU";
  static constexpr Member kMembers[] = {
      {"percent", Kept<&R::Percent>},
      {"load_average", LoadAverage},
  };
};

template <>
struct Codec<NodesStatsNodeOSMem> {
  using R = NodesStatsNodeOSMem;
  static constexpr std::string_view kName = "NodesStatsNodeOSMem";
  static constexpr Member kMembers[] = {
      {"total_in_bytes", Kept<&R::TotalInBytes>},
      {"free_in_bytes", Kept<&R::FreeInBytes>},
      {"used_in_bytes", Kept<&R::UsedInBytes>},
      {"free_percent", Kept<&R::FreePercent>},
      {"used_percent", Kept<&R::UsedPercent>},
  };
};

template <>
struct Codec<NodesStatsNodeOSSwap> {
  using R = NodesStatsNodeOSSwap;
  static constexpr std::string_view kName = "NodesStatsNodeOSSwap";
  static constexpr Member kMembers[] = {
      {"total_in_bytes", Kept<&R::TotalInBytes>},
      {"free_in_bytes", Kept<&R::FreeInBytes>},
      {"used_in_bytes", Kept<&R::UsedInBytes>},
  };
};

template <>
struct Codec<NodesStatsNodeOS> {
  using R = NodesStatsNodeOS;
  static constexpr std::string_view kName = "NodesStatsNodeOS";
  static constexpr Member kMembers[] = {
      {"cpu", Kept<&R::CPU>},
      {"mem", Kept<&R::Mem>},
      {"swap", Kept<&R::Swap>},
  };
};

template <>
struct Codec<NodesStatsNodeProcessCPU> {
  using R = NodesStatsNodeProcessCPU;
  static constexpr std::string_view kName = "NodesStatsNodeProcessCPU";
  static constexpr Member kMembers[] = {
      {"percent", Kept<&R::Percent>},
      {"total_in_millis", Kept<&R::TotalInMillis>},
  };
};

template <>
struct Codec<NodesStatsNodeProcessMem> {
  using R = NodesStatsNodeProcessMem;
  static constexpr std::string_view kName = "NodesStatsNodeProcessMem";
  static constexpr Member kMembers[] = {
      {"total_virtual_in_bytes", Kept<&R::TotalVirtualInBytes>},
  };
};

template <>
struct Codec<NodesStatsNodeProcess> {
  using R = NodesStatsNodeProcess;
  static constexpr std::string_view kName = "NodesStatsNodeProcess";
  static constexpr Member kMembers[] = {
      {"open_file_descriptors", Kept<&R::OpenFileDescriptors>},
      {"max_file_descriptors", Kept<&R::MaxFileDescriptors>},
      {"cpu", Kept<&R::CPU>},
      {"mem", Kept<&R::Mem>},
  };
};

template <>
struct Codec<NodesStatsNodeJVMMem> {
  using R = NodesStatsNodeJVMMem;
  static constexpr std::string_view kName = "NodesStatsNodeJVMMem";
  static constexpr Member kMembers[] = {
      {"heap_used_in_bytes", Kept<&R::HeapUsedInBytes>},
      {"heap_used_percent", Kept<&R::HeapUsedPercent>},
      {"heap_committed_in_bytes", Kept<&R::HeapCommittedInBytes>},
      {"heap_max_in_bytes", Kept<&R::HeapMaxInBytes>},
      {"non_heap_used_in_bytes", Kept<&R::NonHeapUsedInBytes>},
      {"non_heap_committed_in_bytes", Kept<&R::NonHeapCommittedInBytes>},
  };
};

template <>
struct Codec<NodesStatsNodeJVMThreads> {
  using R = NodesStatsNodeJVMThreads;
  static constexpr std::string_view kName = "NodesStatsNodeJVMThreads";
  static constexpr Member kMembers[] = {
      {"count", Kept<&R::Count>},
  };
};

template <>
struct Codec<NodesStatsNodeJVMGCCollector> {
  using R = NodesStatsNodeJVMGCCollector;
  static constexpr std::string_view kName = "NodesStatsNodeJVMGCCollector";
  // Collectors arrive as a JSON map keyed by name, and this list says which entries are kept.
  // Entry i of the array in the parent record belongs to name i, so reordering the list changes
  // the meaning of each index for code that reads the array. The list must stay sorted, since
  // FindName searches it by halving.
  static constexpr const auto& kEntryNames = kGCCollectorNames;
  static constexpr Member kMembers[] = {
      {"collection_count", Kept<&R::CollectionCount>},
      {"collection_time_in_millis", Kept<&R::CollectionTimeInMillis>},
  };
};

// The collector names are not listed here because they are map keys, not members;
// Codec<NodesStatsNodeJVMGCCollector> supplies them through kEntryNames.
template <>
struct Codec<NodesStatsNodeJVMGC> {
  using R = NodesStatsNodeJVMGC;
  static constexpr std::string_view kName = "NodesStatsNodeJVMGC";
  static constexpr Member kMembers[] = {
      {"collectors", Kept<&R::Collectors>},
  };
};

template <>
struct Codec<NodesStatsNodeJVMBufferPool> {
  using R = NodesStatsNodeJVMBufferPool;
  static constexpr std::string_view kName = "NodesStatsNodeJVMBufferPool";
  // A pool whose name is not in this list is skipped whole, so keeping another pool means
  // extending the list and with it the array in the parent record.
  static constexpr const auto& kEntryNames = kBufferPoolNames;
  static constexpr Member kMembers[] = {
      {"count", Kept<&R::Count>},
      {"total_capacity_in_bytes", Kept<&R::TotalCapacityInBytes>},
  };
};

template <>
struct Codec<NodesStatsNodeJVMClasses> {
  using R = NodesStatsNodeJVMClasses;
  static constexpr std::string_view kName = "NodesStatsNodeJVMClasses";
  static constexpr Member kMembers[] = {
      {"current_loaded_count", Kept<&R::CurrentLoadedCount>},
      {"total_loaded_count", Kept<&R::TotalLoadedCount>},
      {"total_unloaded_count", Kept<&R::TotalUnloadedCount>},
  };
};

template <>
struct Codec<NodesStatsNodeJVM> {
  using R = NodesStatsNodeJVM;
  static constexpr std::string_view kName = "NodesStatsNodeJVM";
  static constexpr Member kMembers[] = {
      {"mem", Kept<&R::Mem>},
      {"threads", Kept<&R::Threads>},
      {"gc", Kept<&R::GC>},
      {"buffer_pools", Kept<&R::BufferPools>},
      {"classes", Kept<&R::Classes>},
  };
};

template <>
struct Codec<NodesStatsNodeThreadPool> {
  using R = NodesStatsNodeThreadPool;
  static constexpr std::string_view kName = "NodesStatsNodeThreadPool";
  // Nodes may report many more pools than this list names; the rest are passed over without being
  // stored.
  static constexpr const auto& kEntryNames = kThreadPoolNames;
  static constexpr Member kMembers[] = {
      {"threads", Kept<&R::Threads>},
      {"queue", Kept<&R::Queue>},
      {"active", Kept<&R::Active>},
      {"rejected", Kept<&R::Rejected>},
      {"largest", Kept<&R::Largest>},
      {"completed", Kept<&R::Completed>},
  };
};

template <>
struct Codec<NodesStatsNodeFSEntry> {
  using R = NodesStatsNodeFSEntry;
  static constexpr std::string_view kName = "NodesStatsNodeFSEntry";
  static constexpr Member kMembers[] = {
      {"total_in_bytes", Kept<&R::TotalInBytes>},
      {"free_in_bytes", Kept<&R::FreeInBytes>},
      {"available_in_bytes", Kept<&R::AvailableInBytes>},
  };
};

template <>
struct Codec<NodesStatsNodeFSIOStatsEntry> {
  using R = NodesStatsNodeFSIOStatsEntry;
  static constexpr std::string_view kName = "NodesStatsNodeFSIOStatsEntry";
  static constexpr Member kMembers[] = {
      {"operations", Kept<&R::Operations>},
      {"read_operations", Kept<&R::ReadOperations>},
      {"write_operations", Kept<&R::WriteOperations>},
      {"read_kilobytes", Kept<&R::ReadKilobytes>},
      {"write_kilobytes", Kept<&R::WriteKilobytes>},
  };
};

// Only the sums under "total" are kept; any other member of io_stats is skipped.
template <>
struct Codec<NodesStatsNodeFSIOStats> {
  using R = NodesStatsNodeFSIOStats;
  static constexpr std::string_view kName = "NodesStatsNodeFSIOStats";
  static constexpr Member kMembers[] = {
      {"total", Kept<&R::Total>},
  };
};

template <>
struct Codec<NodesStatsNodeFS> {
  using R = NodesStatsNodeFS;
  static constexpr std::string_view kName = "NodesStatsNodeFS";
  static constexpr Member kMembers[] = {
      {"total", Kept<&R::Total>},
      {"io_stats", Kept<&R::IOStats>},
  };
};

template <>
struct Codec<NodesStatsNodeTransport> {
  using R = NodesStatsNodeTransport;
  static constexpr std::string_view kName = "NodesStatsNodeTransport";
  static constexpr Member kMembers[] = {
      {"server_open", Kept<&R::ServerOpen>},
      {"rx_count", Kept<&R::RxCount>},
      {"rx_size_in_bytes", Kept<&R::RxSizeInBytes>},
      {"tx_count", Kept<&R::TxCount>},
      {"tx_size_in_bytes", Kept<&R::TxSizeInBytes>},
  };
};

template <>
struct Codec<NodesStatsNodeHTTP> {
  using R = NodesStatsNodeHTTP;
  static constexpr std::string_view kName = "NodesStatsNodeHTTP";
  static constexpr Member kMembers[] = {
      {"current_open", Kept<&R::CurrentOpen>},
      {"total_opened", Kept<&R::TotalOpened>},
  };
};

template <>
struct Codec<NodesStatsBreaker> {
  using R = NodesStatsBreaker;
  static constexpr std::string_view kName = "NodesStatsBreaker";
  // As with the other named maps, the position in this list is the index of the breaker in the
  // parent's array.
  static constexpr const auto& kEntryNames = kBreakerNames;
  static constexpr Member kMembers[] = {
      {"estimated_size_in_bytes", Kept<&R::EstimatedSizeInBytes>},
      {"overhead", Kept<&R::Overhead>},
      {"tripped", Kept<&R::Tripped>},
  };
};

template <>
struct Codec<NodesStatsScriptStats> {
  using R = NodesStatsScriptStats;
  static constexpr std::string_view kName = "NodesStatsScriptStats";
  static constexpr Member kMembers[] = {
      {"compilations", Kept<&R::Compilations>},
      {"cache_evictions", Kept<&R::CacheEvictions>},
  };
};

template <>
struct Codec<NodesStatsDiscoveryStats> {
  using R = NodesStatsDiscoveryStats;
  static constexpr std::string_view kName = "NodesStatsDiscoveryStats";
  static constexpr Member kMembers[] = {
      {"total", Kept<&R::Total>},
      {"pending", Kept<&R::Pending>},
      {"committed", Kept<&R::Committed>},
  };
};

template <>
struct Codec<NodesStatsDiscovery> {
  using R = NodesStatsDiscovery;
  static constexpr std::string_view kName = "NodesStatsDiscovery";
  static constexpr Member kMembers[] = {
      {"cluster_state_queue", Kept<&R::ClusterStateQueue>},
  };
};

template <>
struct Codec<NodesStatsIngestStats> {
  using R = NodesStatsIngestStats;
  static constexpr std::string_view kName = "NodesStatsIngestStats";
  static constexpr Member kMembers[] = {
      {"count", Kept<&R::Count>},
      {"time_in_millis", Kept<&R::TimeInMillis>},
      {"current", Kept<&R::Current>},
      {"failed", Kept<&R::Failed>},
  };
};

template <>
struct Codec<NodesStatsIngest> {
  using R = NodesStatsIngest;
  static constexpr std::string_view kName = "NodesStatsIngest";
  static constexpr Member kMembers[] = {
      {"total", Kept<&R::Total>},
  };
};

// Two fields differ from their JSON names: "breakers" fills Breaker and "script" fills
// ScriptStats. "thread_pool" and "breakers" are maps filtered by the kEntryNames of their entry
// records, while the map of nodes that holds this record keeps every id.
template <>
struct Codec<NodesStatsNode> {
  using R = NodesStatsNode;
  static constexpr std::string_view kName = "NodesStatsNode";
  static constexpr Member kMembers[] = {
      {"indices", Kept<&R::Indices>},
      {"os", Kept<&R::OS>},
      {"process", Kept<&R::Process>},
      {"jvm", Kept<&R::JVM>},
      {"thread_pool", Kept<&R::ThreadPool>},
      {"fs", Kept<&R::FS>},
      {"transport", Kept<&R::Transport>},
      {"http", Kept<&R::HTTP>},
      {"breakers", Kept<&R::Breaker>},
      {"script", Kept<&R::ScriptStats>},
      {"discovery", Kept<&R::Discovery>},
      {"ingest", Kept<&R::Ingest>},
  };
};

// The response being filled. Node entries already in the vector are reused
// (their id buffers included); `used` counts those filled by this answer.
struct ResponseTarget {
  // Borrowed from the caller of Begin, which must keep the response alive and in place until
  // Finish has returned. It is null until the first Begin.
  NodesStatsResponse* out = nullptr;
  // Entries at index used and above are leftovers of an earlier answer and must not be read as
  // part of this one.
  size_t used = 0;

  // The slot refers to the string in the caller's response, so the value lands there directly.
  static Slot ClusterName(void* t) { return SlotFor(static_cast<ResponseTarget*>(t)->out->ClusterName); }
  static Slot Nodes(void* t);
};

template <>
struct Codec<ResponseTarget> {
  // Error texts name the response type, not this helper: the text is elastic.NodesStatsResponse.
  static constexpr std::string_view kName = "NodesStatsResponse";
  static constexpr Member kMembers[] = {
      {"cluster_name", ResponseTarget::ClusterName},
      {"nodes", ResponseTarget::Nodes},
  };
};

// "nodes": every entry is kept, in answer order, one per id.
constexpr Container kNodesMap = {
    [] { return "map[string]*" + GoType<NodesStatsNode>(); },
    Same,
    [](void* t) { static_cast<ResponseTarget*>(t)->used = 0; },
    nullptr,
    0,
    {},
    [](void* t, std::string_view id) -> Slot {
      // The target is the whole ResponseTarget, not just the vector, because an entry needs both
      // the vector and the count.
      auto& target = *static_cast<ResponseTarget*>(t);
      auto& nodes = target.out->Nodes;
      // Only the first used entries are searched, so an id left over from an earlier answer is
      // never taken for a repeat. The search is linear, which makes the work grow with the square
      // of the number of nodes.
      size_t i = 0;
      while (i < target.used && nodes[i].first != id) ++i;
      // For the ids a, b, a with used at 0, the first two take entries 0 and 1 and raise used to
      // 2; the third finds i = 0 and leaves used alone.
      if (i == target.used) {
        // Grows only when no leftover entry is available, which also keeps used from ever
        // exceeding the size.
        if (target.used == nodes.size()) nodes.emplace_back();
        // Here i equals used before the increment, so i still names this entry below.
        nodes[target.used++].first.assign(id);
      }
      // A map entry is replaced, not merged, when its key repeats.
      nodes[i].second.reset();
      // The reset above also drops the record an earlier answer left in a reused entry. The slot
      // points into the vector, and a later emplace_back may move its entries, so the slot must
      // not be used once another id has been taken.
      return SlotFor(nodes[i].second);
    }};

// Defined after kNodesMap because it takes that table's address.
Slot ResponseTarget::Nodes(void* t) { return {Slot::kObject, t, &kNodesMap}; }

// Lets kNodesMap work on the ResponseTarget it is given, with no step to another object.
void* Same(void* target) { return target; }
void Leave(void*) {}

}  // namespace detail

// The stream holds a pointer to target, so both live together on the heap, where their address
// stays the same for the life of the decoder.
struct NodesStatsDecoder::Impl {
  detail::JsonStream stream;
  detail::ResponseTarget target;
};

NodesStatsDecoder::NodesStatsDecoder() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because deleting it through a unique_ptr needs the full
// type.
NodesStatsDecoder::~NodesStatsDecoder() = default;

// Starts a new answer and may be called again on the same decoder after Finish. Nodes is
// deliberately left filled so that its entries can be reused; until Finish returns it can still
// show data of the previous answer.
void NodesStatsDecoder::Begin(NodesStatsResponse& out) {
  // Cleared now because an answer without cluster_name would otherwise keep the previous name.
  out.ClusterName.clear();
  // Must come before the stream starts, since the slot functions reach the response through this
  // target.
  impl_->target = detail::ResponseTarget{&out, 0};
  impl_->stream.Begin({detail::Slot::kObject, &impl_->target, &detail::kRecordOf<detail::ResponseTarget>});
}

// Reports nothing itself; a failure becomes known only through Finish.
void NodesStatsDecoder::Feed(std::string_view piece) { impl_->stream.Feed(piece); }

// Needs a preceding Begin, as the response pointer is null before that.
Error NodesStatsDecoder::Finish() {
  NodesStatsResponse& out = *impl_->target.out;
  Error err = impl_->stream.Finish();
  if (err) {
    // A failure may come after part of the answer was stored, so everything is emptied and the
    // caller never sees a mix of new and old nodes.
    out.ClusterName.clear();
    out.Nodes.clear();
  } else {
    // This only ever shrinks the vector: with 5 entries left from before and 3 filled now, entries
    // 3 and 4 are dropped. An answer without "nodes" leaves used at 0 and so gives an empty list.
    out.Nodes.resize(impl_->target.used);
  }
  return err;
}

Error DecodeNodesStatsResponse(std::string_view body, NodesStatsResponse& out) {
  // One decoder per thread, built on that thread's first call and reused afterwards, so concurrent
  // calls on different threads share no decoder state. Begin points it at the new response each
  // time, which replaces the pointer kept from the previous call before anything uses it.
  thread_local NodesStatsDecoder decoder;
  decoder.Begin(out);
  decoder.Feed(body);
  return decoder.Finish();
}

}  // namespace lk::elastic
