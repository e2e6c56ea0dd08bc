// Index statistics of the node ("indices").
#include "es_metrics/catalogue.h"
#include "es_metrics/catalogue_table.h"

namespace lk::es_metrics {
namespace {

using namespace elastic;
using catalogue::d;
using catalogue::g;
using catalogue::Stat;
using catalogue::Table;

// Maps the node's index statistics to metric points by means of constant row tables, one for each
// subsection. A row pairs the tail of a name with the struct member to read and the kind to
// report. At static initialization each row table becomes a Table with its full names under the
// common prefix, and getStatusIndices later runs the subsections through those tables into the
// caller's sample. To report another statistic, add a row here and raise the 73 within
// kMaxNodePoints.
constexpr std::string_view kPrefix = "es.status.node.indices.";

// The subsection is part of the row's name because all tables here share one prefix: "docs.count"
// becomes "es.status.node.indices.docs.count".
constexpr Stat<NodesStatsDocsStats> kDocs[] = {
    {"docs.count", &NodesStatsDocsStats::Count, g},
    {"docs.deleted", &NodesStatsDocsStats::Deleted, g},
};

// A single row still goes through a table, so its name is built once and borrowed like the others.
constexpr Stat<NodesStatsStoreStats> kStore[] = {
    {"store.size_in_bytes", &NodesStatsStoreStats::SizeInBytes, g},
};

// The kind is chosen row by row and can't be told from the subsection: index_total is a running
// total (d), while index_current is a level (g) that may fall again between two polls.
constexpr Stat<NodesStatsIndexingStats> kIndexing[] = {
    {"indexing.index_total", &NodesStatsIndexingStats::IndexTotal, d},
    {"indexing.index_time_in_millis", &NodesStatsIndexingStats::IndexTimeInMillis, d},
    {"indexing.index_current", &NodesStatsIndexingStats::IndexCurrent, g},
    {"indexing.index_failed", &NodesStatsIndexingStats::IndexFailed, g},
    {"indexing.delete_total", &NodesStatsIndexingStats::DeleteTotal, d},
    {"indexing.delete_time_in_millis", &NodesStatsIndexingStats::DeleteTimeInMillis, d},
    {"indexing.delete_current", &NodesStatsIndexingStats::DeleteCurrent, g},
    {"indexing.noop_update_total", &NodesStatsIndexingStats::NoopUpdateTotal, d},
};

// Reported names and member names differ in places: "get.exists_total" reads Exists and
// "get.missing_total" reads Missing. The string is what the receiver sees, so renaming a member
// leaves the metric alone, but editing the string starts a different metric.
constexpr Stat<NodesStatsGetStats> kGet[] = {
    {"get.total", &NodesStatsGetStats::Total, d},
    {"get.time_in_millis", &NodesStatsGetStats::TimeInMillis, d},
    {"get.exists_total", &NodesStatsGetStats::Exists, d},
    {"get.exists_time_in_millis", &NodesStatsGetStats::ExistsTimeInMillis, d},
    {"get.missing_total", &NodesStatsGetStats::Missing, d},
    {"get.missing_time_in_millis", &NodesStatsGetStats::MissingTimeInMillis, d},
    {"get.current", &NodesStatsGetStats::Current, d},
};

// Query, fetch and scroll each give a total, a time and a current count. Total and time are both
// running totals, so a mean time per operation can be had from their growth: 50 more queries and
// 200 more milliseconds make 4 ms a query.
constexpr Stat<NodesStatsSearchStats> kSearch[] = {
    {"search.open_contexts", &NodesStatsSearchStats::OpenContexts, g},
    {"search.query_total", &NodesStatsSearchStats::QueryTotal, d},
    {"search.query_time_in_millis", &NodesStatsSearchStats::QueryTimeInMillis, d},
    {"search.query_current", &NodesStatsSearchStats::QueryCurrent, g},
    {"search.fetch_total", &NodesStatsSearchStats::FetchTotal, d},
    {"search.fetch_time_in_millis", &NodesStatsSearchStats::FetchTimeInMillis, d},
    {"search.fetch_current", &NodesStatsSearchStats::FetchCurrent, g},
    {"search.scroll_total", &NodesStatsSearchStats::ScrollTotal, d},
    {"search.scroll_time_in_millis", &NodesStatsSearchStats::ScrollTimeInMillis, d},
    {"search.scroll_current", &NodesStatsSearchStats::ScrollCurrent, g},
};

// The first three rows describe merges under way and are levels; the other seven are running
// totals. "merges.total_auto_throttle_in_bytes" reads TotalThrottleBytesInBytes, the one row here
// whose member is worded differently from its name.
constexpr Stat<NodesStatsMergeStats> kMerges[] = {
    {"merges.current", &NodesStatsMergeStats::Current, g},
    {"merges.current_docs", &NodesStatsMergeStats::CurrentDocs, g},
    {"merges.current_size_in_bytes", &NodesStatsMergeStats::CurrentSizeInBytes, g},
    {"merges.total", &NodesStatsMergeStats::Total, d},
    {"merges.total_time_in_millis", &NodesStatsMergeStats::TotalTimeInMillis, d},
    {"merges.total_docs", &NodesStatsMergeStats::TotalDocs, d},
    {"merges.total_size_in_bytes", &NodesStatsMergeStats::TotalSizeInBytes, d},
    {"merges.total_stopped_time_in_millis", &NodesStatsMergeStats::TotalStoppedTimeInMillis, d},
    {"merges.total_throttled_time_in_millis", &NodesStatsMergeStats::TotalThrottledTimeInMillis, d},
    {"merges.total_auto_throttle_in_bytes", &NodesStatsMergeStats::TotalThrottleBytesInBytes, d},
};

// "refresh.total" and "flush.total" differ only in their first part. That part must stay, because
// points are keyed by full name and two equal names would leave a single point.
constexpr Stat<NodesStatsRefreshStats> kRefresh[] = {
    {"refresh.total", &NodesStatsRefreshStats::Total, d},
    {"refresh.total_time_in_millis", &NodesStatsRefreshStats::TotalTimeInMillis, d},
};

constexpr Stat<NodesStatsFlushStats> kFlush[] = {
    {"flush.total", &NodesStatsFlushStats::Total, d},
    {"flush.total_time_in_millis", &NodesStatsFlushStats::TotalTimeInMillis, d},
};

// Has a level beside its totals, unlike refresh and flush, which give totals only.
constexpr Stat<NodesStatsWarmerStats> kWarmer[] = {
    {"warmer.current", &NodesStatsWarmerStats::Current, g},
    {"warmer.total", &NodesStatsWarmerStats::Total, d},
    {"warmer.total_time_in_millis", &NodesStatsWarmerStats::TotalTimeInMillis, d},
};

// Memory, cache_size and cache_count are levels; total_count, hits, misses and evictions are
// running totals. Take care not to swap the similar names cache_count and total_count, which
// differ in kind too.
constexpr Stat<NodesStatsQueryCacheStats> kQueryCache[] = {
    {"query_cache.memory_size_in_bytes", &NodesStatsQueryCacheStats::MemorySizeInBytes, g},
    {"query_cache.total_count", &NodesStatsQueryCacheStats::TotalCount, d},
    {"query_cache.hit_count", &NodesStatsQueryCacheStats::HitCount, d},
    {"query_cache.miss_count", &NodesStatsQueryCacheStats::MissCount, d},
    {"query_cache.cache_size", &NodesStatsQueryCacheStats::CacheSize, g},
    {"query_cache.cache_count", &NodesStatsQueryCacheStats::CacheCount, g},
    {"query_cache.evictions", &NodesStatsQueryCacheStats::Evictions, d},
};

constexpr Stat<NodesStatsFielddataStats> kFielddata[] = {
    {"fielddata.memory_size_in_bytes", &NodesStatsFielddataStats::MemorySizeInBytes, g},
    {"fielddata.evictions", &NodesStatsFielddataStats::Evictions, d},
};

constexpr Stat<NodesStatsCompletionStats> kCompletion[] = {
    {"completion.size_in_bytes", &NodesStatsCompletionStats::SizeInBytes, g},
};

// Ten levels: the segment count and nine memory figures. They can shrink as well as grow, so none
// is marked as a running total.
constexpr Stat<NodesStatsSegmentsStats> kSegments[] = {
    {"segments.count", &NodesStatsSegmentsStats::Count, g},
    {"segments.memory_in_bytes", &NodesStatsSegmentsStats::MemoryInBytes, g},
    {"segments.terms_memory_in_bytes", &NodesStatsSegmentsStats::TermsMemoryInBytes, g},
    {"segments.stored_fields_memory_in_bytes", &NodesStatsSegmentsStats::StoredFieldsMemoryInBytes, g},
    {"segments.term_vectors_memory_in_bytes", &NodesStatsSegmentsStats::TermVectorsMemoryInBytes, g},
    {"segments.norms_memory_in_bytes", &NodesStatsSegmentsStats::NormsMemoryInBytes, g},
    {"segments.doc_values_memory_in_bytes", &NodesStatsSegmentsStats::DocValuesMemoryInBytes, g},
    {"segments.index_writer_memory_in_bytes", &NodesStatsSegmentsStats::IndexWriterMemoryInBytes, g},
    {"segments.version_map_memory_in_bytes", &NodesStatsSegmentsStats::VersionMapMemoryInBytes, g},
    {"segments.fixed_bit_set_memory_in_bytes", &NodesStatsSegmentsStats::FixedBitSetMemoryInBytes, g},
};

constexpr Stat<NodesStatsTranslogStats> kTranslog[] = {
    {"translog.operations", &NodesStatsTranslogStats::Operations, d},
    {"translog.size_in_bytes", &NodesStatsTranslogStats::SizeInBytes, g},
};

// These names match several of the query cache's apart from the first part, yet they read another
// struct. The member pointer's type ties each row to its own struct, so a row pasted into the
// wrong table does not compile.
constexpr Stat<NodesStatsRequestCacheStats> kRequestCache[] = {
    {"request_cache.memory_size_in_bytes", &NodesStatsRequestCacheStats::MemorySizeInBytes, g},
    {"request_cache.evictions", &NodesStatsRequestCacheStats::Evictions, d},
    {"request_cache.hit_count", &NodesStatsRequestCacheStats::HitCount, d},
    {"request_cache.miss_count", &NodesStatsRequestCacheStats::MissCount, d},
};

// Reported whenever the section is: an absent "recovery" reads as zeros.
constexpr Stat<NodesStatsRecoveryStats> kRecovery[] = {
    {"recovery.current_as_source", &NodesStatsRecoveryStats::CurrentAsSource, g},
    {"recovery.current_as_target", &NodesStatsRecoveryStats::CurrentAsTarget, g},
};

// Built once, never destroyed (see Table).
const auto& kDocsTable = *new Table(kPrefix, kDocs);
// Each Table must be paired with the row array of the same subsection. The row arrays are
// compile-time constants; what runs at start-up is the building of the names.
const auto& kStoreTable = *new Table(kPrefix, kStore);
const auto& kIndexingTable = *new Table(kPrefix, kIndexing);
const auto& kGetTable = *new Table(kPrefix, kGet);
const auto& kSearchTable = *new Table(kPrefix, kSearch);
const auto& kMergesTable = *new Table(kPrefix, kMerges);
const auto& kRefreshTable = *new Table(kPrefix, kRefresh);
const auto& kFlushTable = *new Table(kPrefix, kFlush);
const auto& kWarmerTable = *new Table(kPrefix, kWarmer);
const auto& kQueryCacheTable = *new Table(kPrefix, kQueryCache);
const auto& kFielddataTable = *new Table(kPrefix, kFielddata);
const auto& kCompletionTable = *new Table(kPrefix, kCompletion);
const auto& kSegmentsTable = *new Table(kPrefix, kSegments);
const auto& kTranslogTable = *new Table(kPrefix, kTranslog);
const auto& kRequestCacheTable = *new Table(kPrefix, kRequestCache);
const auto& kRecoveryTable = *new Table(kPrefix, kRecovery);

}  // namespace

// Fills in the index points without clearing the sample first, so points of other sections stay.
// The order of the calls has no effect on the result, as no two tables share a name.
void getStatusIndices(const std::optional<NodesStatsIndex>& indices, telemetry::Sample& sample) {
  // A node without this section gives no index points at all rather than 73 zeros, so the receiver
  // can tell "not reported" from "zero".
  if (!indices) return;
  const NodesStatsIndex& s = *indices;
  kDocsTable.PutAll(sample, s.Docs);
  kStoreTable.PutAll(sample, s.Store);
  kIndexingTable.PutAll(sample, s.Indexing);
  kGetTable.PutAll(sample, s.Get);
  kSearchTable.PutAll(sample, s.Search);
  kMergesTable.PutAll(sample, s.Merges);
  kRefreshTable.PutAll(sample, s.Refresh);
  kFlushTable.PutAll(sample, s.Flush);
  kWarmerTable.PutAll(sample, s.Warmer);
  kQueryCacheTable.PutAll(sample, s.QueryCache);
  kFielddataTable.PutAll(sample, s.Fielddata);
  kCompletionTable.PutAll(sample, s.Completion);
  kSegmentsTable.PutAll(sample, s.Segments);
  kTranslogTable.PutAll(sample, s.Translog);
  kRequestCacheTable.PutAll(sample, s.RequestCache);
  // Recovery is passed without a check of its own, which is why its two points appear even when
  // the node's answer had no such part.
  kRecoveryTable.PutAll(sample, s.Recovery);
}

}  // namespace lk::es_metrics
