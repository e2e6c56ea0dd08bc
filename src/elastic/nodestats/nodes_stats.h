// The answer of a node-statistics request (GET /_nodes/{node_id}/stats) and
// its decoding.
//
// The records keep what the agent reports from the answer. Members that no
// statistic is taken from (names, addresses, roles, attributes, human-readable
// sizes, percolate and suggest statistics, per-index and per-shard maps,
// memory pools, data paths, devices, pipelines, and the thread pools,
// breakers, collectors and buffer pools not reported) are skipped: their
// shape differs between Elasticsearch versions (7.15 to 7.17 send
// "indices"."shards" as {"total_count": N}) and must not fail an answer.
//
// A reference to a sub-record is a std::optional that is empty when the member
// is absent or null. Maps whose entries the agent reads by name keep exactly
// those entries, in an array indexed like the matching name list below; an
// entry is empty when absent or null.
//
// Plain value types; not thread-safe (one thread uses a record at a time).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace lk::elastic {

// Entries of "thread_pool" that are kept, in reporting order.
inline constexpr std::array<std::string_view, 14> kThreadPoolNames = {
    "bulk",  "fetch_shard_started", "fetch_shard_store", "flush",   "force_merge",
    "generic", "get",               "index",             "listener", "management",
    "refresh", "search",            "snapshot",          "warmer"};
// Entries of "breakers" that are kept, in reporting order.
inline constexpr std::array<std::string_view, 5> kBreakerNames = {
    "accounting", "fielddata", "in_flight_requests", "parent", "request"};
// Entries of "jvm"."gc"."collectors" that are kept.
inline constexpr std::array<std::string_view, 2> kGCCollectorNames = {"old", "young"};
// Entries of "jvm"."buffer_pools" that are kept.
inline constexpr std::array<std::string_view, 2> kBufferPoolNames = {"direct", "mapped"};
// Keys of "os"."cpu"."load_average" that are kept.
inline constexpr std::array<std::string_view, 3> kLoadAverageKeys = {"1m", "5m", "15m"};

// Index statistics ("indices" of a node).

struct NodesStatsDocsStats {
  int64_t Count = 0;    // "count"
  int64_t Deleted = 0;  // "deleted"
};

struct NodesStatsStoreStats {
  int64_t SizeInBytes = 0;  // "size_in_bytes"
};

struct NodesStatsIndexingStats {
  int64_t IndexTotal = 0;          // "index_total"
  int64_t IndexTimeInMillis = 0;   // "index_time_in_millis"
  int64_t IndexCurrent = 0;        // "index_current"
  int64_t IndexFailed = 0;         // "index_failed"
  int64_t DeleteTotal = 0;         // "delete_total"
  int64_t DeleteTimeInMillis = 0;  // "delete_time_in_millis"
  int64_t DeleteCurrent = 0;       // "delete_current"
  int64_t NoopUpdateTotal = 0;     // "noop_update_total"
};

// Nodes send the four exists/missing counters as "exists_total",
// "exists_time_in_millis", "missing_total" and "missing_time_in_millis"; the
// shorter names in brackets are read only when a node sends them alone.
struct NodesStatsGetStats {
  int64_t Total = 0;                // "total"
  int64_t TimeInMillis = 0;         // "time_in_millis"
  int64_t Exists = 0;               // "exists_total" ("exists")
  int64_t ExistsTimeInMillis = 0;   // "exists_time_in_millis" ("exists_in_millis")
  int64_t Missing = 0;              // "missing_total" ("missing")
  int64_t MissingTimeInMillis = 0;  // "missing_time_in_millis" ("missing_in_millis")
  int64_t Current = 0;              // "current"
  // Decoding: which of the four came under the name nodes send, in the
  // order above; the shorter name then no longer counts.
  std::array<bool, 4> sentUnderTotalName{};
};

struct NodesStatsSearchStats {
  int64_t OpenContexts = 0;        // "open_contexts"
  int64_t QueryTotal = 0;          // "query_total"
  int64_t QueryTimeInMillis = 0;   // "query_time_in_millis"
  int64_t QueryCurrent = 0;        // "query_current"
  int64_t FetchTotal = 0;          // "fetch_total"
  int64_t FetchTimeInMillis = 0;   // "fetch_time_in_millis"
  int64_t FetchCurrent = 0;        // "fetch_current"
  int64_t ScrollTotal = 0;         // "scroll_total"
  int64_t ScrollTimeInMillis = 0;  // "scroll_time_in_millis"
  int64_t ScrollCurrent = 0;       // "scroll_current"
};

struct NodesStatsMergeStats {
  int64_t Current = 0;                     // "current"
  int64_t CurrentDocs = 0;                 // "current_docs"
  int64_t CurrentSizeInBytes = 0;          // "current_size_in_bytes"
  int64_t Total = 0;                       // "total"
  int64_t TotalTimeInMillis = 0;           // "total_time_in_millis"
  int64_t TotalDocs = 0;                   // "total_docs"
  int64_t TotalSizeInBytes = 0;            // "total_size_in_bytes"
  int64_t TotalStoppedTimeInMillis = 0;    // "total_stopped_time_in_millis"
  int64_t TotalThrottledTimeInMillis = 0;  // "total_throttled_time_in_millis"
  int64_t TotalThrottleBytesInBytes = 0;   // "total_auto_throttle_in_bytes"
};

struct NodesStatsRefreshStats {
  int64_t Total = 0;              // "total"
  int64_t TotalTimeInMillis = 0;  // "total_time_in_millis"
};

struct NodesStatsFlushStats {
  int64_t Total = 0;              // "total"
  int64_t TotalTimeInMillis = 0;  // "total_time_in_millis"
};

struct NodesStatsWarmerStats {
  int64_t Current = 0;            // "current"
  int64_t Total = 0;              // "total"
  int64_t TotalTimeInMillis = 0;  // "total_time_in_millis"
};

struct NodesStatsQueryCacheStats {
  int64_t MemorySizeInBytes = 0;  // "memory_size_in_bytes"
  int64_t TotalCount = 0;         // "total_count"
  int64_t HitCount = 0;           // "hit_count"
  int64_t MissCount = 0;          // "miss_count"
  int64_t CacheSize = 0;          // "cache_size"
  int64_t CacheCount = 0;         // "cache_count"
  int64_t Evictions = 0;          // "evictions"
};

struct NodesStatsFielddataStats {
  int64_t MemorySizeInBytes = 0;  // "memory_size_in_bytes"
  int64_t Evictions = 0;          // "evictions"
};

struct NodesStatsCompletionStats {
  int64_t SizeInBytes = 0;  // "size_in_bytes"
};

struct NodesStatsSegmentsStats {
  int64_t Count = 0;                      // "count"
  int64_t MemoryInBytes = 0;              // "memory_in_bytes"
  int64_t TermsMemoryInBytes = 0;         // "terms_memory_in_bytes"
  int64_t StoredFieldsMemoryInBytes = 0;  // "stored_fields_memory_in_bytes"
  int64_t TermVectorsMemoryInBytes = 0;   // "term_vectors_memory_in_bytes"
  int64_t NormsMemoryInBytes = 0;         // "norms_memory_in_bytes"
  int64_t DocValuesMemoryInBytes = 0;     // "doc_values_memory_in_bytes"
  int64_t IndexWriterMemoryInBytes = 0;   // "index_writer_memory_in_bytes"
  int64_t VersionMapMemoryInBytes = 0;    // "version_map_memory_in_bytes"
  int64_t FixedBitSetMemoryInBytes = 0;   // "fixed_bit_set_memory_in_bytes"
};

struct NodesStatsTranslogStats {
  int64_t Operations = 0;   // "operations"
  int64_t SizeInBytes = 0;  // "size_in_bytes"
};

struct NodesStatsRequestCacheStats {
  int64_t MemorySizeInBytes = 0;  // "memory_size_in_bytes"
  int64_t Evictions = 0;          // "evictions"
  int64_t HitCount = 0;           // "hit_count"
  int64_t MissCount = 0;          // "miss_count"
};

struct NodesStatsRecoveryStats {
  int64_t CurrentAsSource = 0;  // "current_as_source"
  int64_t CurrentAsTarget = 0;  // "current_as_target"
};

struct NodesStatsIndex {
  std::optional<NodesStatsDocsStats> Docs;                  // "docs"
  std::optional<NodesStatsStoreStats> Store;                // "store"
  std::optional<NodesStatsIndexingStats> Indexing;          // "indexing"
  std::optional<NodesStatsGetStats> Get;                    // "get"
  std::optional<NodesStatsSearchStats> Search;              // "search"
  std::optional<NodesStatsMergeStats> Merges;               // "merges"
  std::optional<NodesStatsRefreshStats> Refresh;            // "refresh"
  std::optional<NodesStatsFlushStats> Flush;                // "flush"
  std::optional<NodesStatsWarmerStats> Warmer;              // "warmer"
  std::optional<NodesStatsQueryCacheStats> QueryCache;      // "query_cache"
  std::optional<NodesStatsFielddataStats> Fielddata;        // "fielddata"
  std::optional<NodesStatsCompletionStats> Completion;      // "completion"
  std::optional<NodesStatsSegmentsStats> Segments;          // "segments"
  std::optional<NodesStatsTranslogStats> Translog;          // "translog"
  std::optional<NodesStatsRequestCacheStats> RequestCache;  // "request_cache"
  NodesStatsRecoveryStats Recovery;                         // "recovery" (zeros when absent)
};

// Operating system ("os").

struct NodesStatsNodeOSCPU {
  int64_t Percent = 0;  // "percent"
  // "load_average": the values under kLoadAverageKeys (0 for a missing key);
  // empty when the map is absent or null.
  std::optional<std::array<double, kLoadAverageKeys.size()>> LoadAverage;
};

struct NodesStatsNodeOSMem {
  int64_t TotalInBytes = 0;  // "total_in_bytes"
  int64_t FreeInBytes = 0;   // "free_in_bytes"
  int64_t UsedInBytes = 0;   // "used_in_bytes"
  int64_t FreePercent = 0;   // "free_percent"
  int64_t UsedPercent = 0;   // "used_percent"
};

struct NodesStatsNodeOSSwap {
  int64_t TotalInBytes = 0;  // "total_in_bytes"
  int64_t FreeInBytes = 0;   // "free_in_bytes"
  int64_t UsedInBytes = 0;   // "used_in_bytes"
};

struct NodesStatsNodeOS {
  std::optional<NodesStatsNodeOSCPU> CPU;    // "cpu"
  std::optional<NodesStatsNodeOSMem> Mem;    // "mem"
  std::optional<NodesStatsNodeOSSwap> Swap;  // "swap"
};

// Process ("process").

struct NodesStatsNodeProcessCPU {
  int64_t Percent = 0;        // "percent"
  int64_t TotalInMillis = 0;  // "total_in_millis"
};

struct NodesStatsNodeProcessMem {
  int64_t TotalVirtualInBytes = 0;  // "total_virtual_in_bytes"
};

struct NodesStatsNodeProcess {
  int64_t OpenFileDescriptors = 0;  // "open_file_descriptors"
  int64_t MaxFileDescriptors = 0;   // "max_file_descriptors"
  NodesStatsNodeProcessCPU CPU;     // "cpu" (zeros when absent)
  NodesStatsNodeProcessMem Mem;     // "mem" (zeros when absent)
};

// JVM ("jvm").

struct NodesStatsNodeJVMMem {
  int64_t HeapUsedInBytes = 0;          // "heap_used_in_bytes"
  int64_t HeapUsedPercent = 0;          // "heap_used_percent"
  int64_t HeapCommittedInBytes = 0;     // "heap_committed_in_bytes"
  int64_t HeapMaxInBytes = 0;           // "heap_max_in_bytes"
  int64_t NonHeapUsedInBytes = 0;       // "non_heap_used_in_bytes"
  int64_t NonHeapCommittedInBytes = 0;  // "non_heap_committed_in_bytes"
};

struct NodesStatsNodeJVMThreads {
  int64_t Count = 0;  // "count"
};

struct NodesStatsNodeJVMGCCollector {
  int64_t CollectionCount = 0;         // "collection_count"
  int64_t CollectionTimeInMillis = 0;  // "collection_time_in_millis"
};

struct NodesStatsNodeJVMGC {
  // "collectors": the entries named in kGCCollectorNames.
  std::array<std::optional<NodesStatsNodeJVMGCCollector>, kGCCollectorNames.size()> Collectors;
};

struct NodesStatsNodeJVMBufferPool {
  int64_t Count = 0;                 // "count"
  int64_t TotalCapacityInBytes = 0;  // "total_capacity_in_bytes"
};

struct NodesStatsNodeJVMClasses {
  int64_t CurrentLoadedCount = 0;  // "current_loaded_count"
  int64_t TotalLoadedCount = 0;    // "total_loaded_count"
  int64_t TotalUnloadedCount = 0;  // "total_unloaded_count"
};

struct NodesStatsNodeJVM {
  std::optional<NodesStatsNodeJVMMem> Mem;          // "mem"
  std::optional<NodesStatsNodeJVMThreads> Threads;  // "threads"
  std::optional<NodesStatsNodeJVMGC> GC;            // "gc"
  // "buffer_pools": the entries named in kBufferPoolNames.
  std::array<std::optional<NodesStatsNodeJVMBufferPool>, kBufferPoolNames.size()> BufferPools;
  std::optional<NodesStatsNodeJVMClasses> Classes;  // "classes"
};

// Thread pools, file system, transport, HTTP, breakers, script, discovery,
// ingest.

struct NodesStatsNodeThreadPool {
  int64_t Threads = 0;    // "threads"
  int64_t Queue = 0;      // "queue"
  int64_t Active = 0;     // "active"
  int64_t Rejected = 0;   // "rejected"
  int64_t Largest = 0;    // "largest"
  int64_t Completed = 0;  // "completed"
};

struct NodesStatsNodeFSEntry {
  int64_t TotalInBytes = 0;      // "total_in_bytes"
  int64_t FreeInBytes = 0;       // "free_in_bytes"
  int64_t AvailableInBytes = 0;  // "available_in_bytes"
};

struct NodesStatsNodeFSIOStatsEntry {
  int64_t Operations = 0;       // "operations"
  int64_t ReadOperations = 0;   // "read_operations"
  int64_t WriteOperations = 0;  // "write_operations"
  int64_t ReadKilobytes = 0;    // "read_kilobytes"
  int64_t WriteKilobytes = 0;   // "write_kilobytes"
};

struct NodesStatsNodeFSIOStats {
  std::optional<NodesStatsNodeFSIOStatsEntry> Total;  // "total"
};

struct NodesStatsNodeFS {
  std::optional<NodesStatsNodeFSEntry> Total;      // "total"
  std::optional<NodesStatsNodeFSIOStats> IOStats;  // "io_stats"
};

struct NodesStatsNodeTransport {
  int64_t ServerOpen = 0;     // "server_open"
  int64_t RxCount = 0;        // "rx_count"
  int64_t RxSizeInBytes = 0;  // "rx_size_in_bytes"
  int64_t TxCount = 0;        // "tx_count"
  int64_t TxSizeInBytes = 0;  // "tx_size_in_bytes"
};

struct NodesStatsNodeHTTP {
  int64_t CurrentOpen = 0;  // "current_open"
  int64_t TotalOpened = 0;  // "total_opened"
};

struct NodesStatsBreaker {
  int64_t EstimatedSizeInBytes = 0;  // "estimated_size_in_bytes"
  double Overhead = 0;               // "overhead"
  int64_t Tripped = 0;               // "tripped"
};

struct NodesStatsScriptStats {
  int64_t Compilations = 0;    // "compilations"
  int64_t CacheEvictions = 0;  // "cache_evictions"
};

struct NodesStatsDiscoveryStats {
  int64_t Total = 0;      // "total"
  int64_t Pending = 0;    // "pending"
  int64_t Committed = 0;  // "committed"
};

struct NodesStatsDiscovery {
  std::optional<NodesStatsDiscoveryStats> ClusterStateQueue;  // "cluster_state_queue"
};

struct NodesStatsIngestStats {
  int64_t Count = 0;         // "count"
  int64_t TimeInMillis = 0;  // "time_in_millis"
  int64_t Current = 0;       // "current"
  int64_t Failed = 0;        // "failed"
};

struct NodesStatsIngest {
  std::optional<NodesStatsIngestStats> Total;  // "total"
};

struct NodesStatsNode {
  std::optional<NodesStatsIndex> Indices;          // "indices"
  std::optional<NodesStatsNodeOS> OS;              // "os"
  std::optional<NodesStatsNodeProcess> Process;    // "process"
  std::optional<NodesStatsNodeJVM> JVM;            // "jvm"
  // "thread_pool": the pools named in kThreadPoolNames.
  std::array<std::optional<NodesStatsNodeThreadPool>, kThreadPoolNames.size()> ThreadPool;
  std::optional<NodesStatsNodeFS> FS;                // "fs"
  std::optional<NodesStatsNodeTransport> Transport;  // "transport"
  std::optional<NodesStatsNodeHTTP> HTTP;            // "http"
  // "breakers": the breakers named in kBreakerNames.
  std::array<std::optional<NodesStatsBreaker>, kBreakerNames.size()> Breaker;
  std::optional<NodesStatsScriptStats> ScriptStats;  // "script"
  std::optional<NodesStatsDiscovery> Discovery;      // "discovery"
  std::optional<NodesStatsIngest> Ingest;            // "ingest"
};

struct NodesStatsResponse {
  std::string ClusterName;  // "cluster_name"
  // "nodes": node id and node, in answer order, one entry per id; the node is
  // empty when the answer has null for it.
  std::vector<std::pair<std::string, std::optional<NodesStatsNode>>> Nodes;
};

// Decodes a node-statistics answer into `out`, replacing what it held (its
// storage is reused, so a response kept across calls decodes without
// allocating once warm).
//
// Decoding follows standard JSON decoding for the kept members: members are
// matched by name, a member given twice takes its later value, null leaves a
// member empty, and a value of the wrong kind (a string for a number, a
// number with a fraction or exponent, or out of the 64-bit range, where an
// integer is kept) fails the answer with Go's text, e.g.
//   json: cannot unmarshal number 1.5 into Go struct field
//   NodesStatsNodeThreadPool.nodes.thread_pool.queue of type int64
// The whole body is checked as Go checks it before decoding, and a body that
// is not one JSON value fails with Go's scanner text ("unexpected end of JSON
// input" for an empty or cut-off body, "invalid character 'x' looking for
// beginning of value", ...), whatever type error comes before the fault.
// Strings read invalid UTF-8 and unpaired surrogate escapes as U+FFFD. The
// top-level value null leaves `out` empty, like an empty answer. On failure
// `out` is left empty.
//
// Thread-safe: each thread keeps its own decoder.
Error DecodeNodesStatsResponse(std::string_view body, NodesStatsResponse& out);

// The same decoding, fed the answer in pieces as they arrive. Skipped members
// are read past without being held: memory is the open containers and the
// one kept token being read, whatever the answer's size.
//
//   decoder.Begin(out);
//   for each piece: decoder.Feed(piece);
//   Error err = decoder.Finish();
//
// One answer at a time; `out` must outlive Finish. Not thread-safe.
class NodesStatsDecoder {
 public:
  NodesStatsDecoder();
  ~NodesStatsDecoder();
  NodesStatsDecoder(const NodesStatsDecoder&) = delete;
  NodesStatsDecoder& operator=(const NodesStatsDecoder&) = delete;

  // Starts an answer decoded into `out` (a Begin without Finish abandons the
  // one before).
  void Begin(NodesStatsResponse& out);
  void Feed(std::string_view piece);
  // The answer ended: its error; `out` holds the answer, or nothing on error.
  Error Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lk::elastic
