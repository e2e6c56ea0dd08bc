// Operating system, process, JVM, file system, transport, ingest and thread
// pool statistics of the node.
#include "es_metrics/catalogue.h"
#include "es_metrics/catalogue_table.h"

namespace lk::es_metrics {
namespace {

using namespace elastic;
using catalogue::d;
using catalogue::g;
using catalogue::Put;
using catalogue::Names;
using catalogue::PerEntry;
using catalogue::PutBorrowed;
using catalogue::Stat;
using catalogue::Table;

// Turns the node's remaining sections into points, again by way of constant row tables whose full
// names are built at static initialization. Plain structs use one Table each; garbage collectors,
// buffer pools and thread pools use a list of tables, one for each known name, picked by index.
// Each getStatus routine checks for what may be absent, then puts its values into the caller's
// sample. The index lists shared with the node structs (kThreadPoolNames and the like) hold the
// two sides together, so their order matters.
constexpr std::string_view kOs = "es.status.node.os.";

// The load averages are missing here because they sit in an array, not in named members a row
// could point to; getStatusOs adds them in a loop.
constexpr Stat<NodesStatsNodeOSCPU> kOsCpu[] = {
    {"cpu.percent", &NodesStatsNodeOSCPU::Percent, g},
};

// Bytes and percentages are both taken from the node as given; nothing is computed from the other
// rows.
constexpr Stat<NodesStatsNodeOSMem> kOsMem[] = {
    {"mem.total_in_bytes", &NodesStatsNodeOSMem::TotalInBytes, g},
    {"mem.free_in_bytes", &NodesStatsNodeOSMem::FreeInBytes, g},
    {"mem.used_in_bytes", &NodesStatsNodeOSMem::UsedInBytes, g},
    {"mem.free_percent", &NodesStatsNodeOSMem::FreePercent, g},
    {"mem.used_percent", &NodesStatsNodeOSMem::UsedPercent, g},
};

constexpr Stat<NodesStatsNodeOSSwap> kOsSwap[] = {
    {"swap.total_in_bytes", &NodesStatsNodeOSSwap::TotalInBytes, g},
    {"swap.free_in_bytes", &NodesStatsNodeOSSwap::FreeInBytes, g},
    {"swap.used_in_bytes", &NodesStatsNodeOSSwap::UsedInBytes, g},
};

constexpr std::string_view kProcess = "es.status.node.process.";

// These two are read from the process struct itself, not from a nested one, so their names have no
// middle part: "es.status.node.process.open_file_descriptors".
constexpr Stat<NodesStatsNodeProcess> kProcessFds[] = {
    {"open_file_descriptors", &NodesStatsNodeProcess::OpenFileDescriptors, g},
    {"max_file_descriptors", &NodesStatsNodeProcess::MaxFileDescriptors, g},
};

// percent is a momentary level, while total_in_millis keeps growing and is marked as a running
// total.
constexpr Stat<NodesStatsNodeProcessCPU> kProcessCpu[] = {
    {"cpu.percent", &NodesStatsNodeProcessCPU::Percent, g},
    {"cpu.total_in_millis", &NodesStatsNodeProcessCPU::TotalInMillis, d},
};

constexpr Stat<NodesStatsNodeProcessMem> kProcessMem[] = {
    {"mem.total_virtual_in_bytes", &NodesStatsNodeProcessMem::TotalVirtualInBytes, g},
};

constexpr std::string_view kJvm = "es.status.node.jvm.";

// Heap and non-heap figures come from one struct, and all six are levels, as memory use rises and
// falls.
constexpr Stat<NodesStatsNodeJVMMem> kJvmMem[] = {
    {"mem.heap_used_in_bytes", &NodesStatsNodeJVMMem::HeapUsedInBytes, g},
    {"mem.heap_used_percent", &NodesStatsNodeJVMMem::HeapUsedPercent, g},
    {"mem.heap_committed_in_bytes", &NodesStatsNodeJVMMem::HeapCommittedInBytes, g},
    {"mem.heap_max_in_bytes", &NodesStatsNodeJVMMem::HeapMaxInBytes, g},
    {"mem.non_heap_used_in_bytes", &NodesStatsNodeJVMMem::NonHeapUsedInBytes, g},
    {"mem.non_heap_committed_in_bytes", &NodesStatsNodeJVMMem::NonHeapCommittedInBytes, g},
};

constexpr Stat<NodesStatsNodeJVMThreads> kJvmThreads[] = {
    {"threads.count", &NodesStatsNodeJVMThreads::Count, g},
};

// Under kJvm + "gc.collectors." + collector name + ".".
constexpr Stat<NodesStatsNodeJVMGCCollector> kJvmCollector[] = {
    {"collection_count", &NodesStatsNodeJVMGCCollector::CollectionCount, d},
    {"collection_time_in_millis", &NodesStatsNodeJVMGCCollector::CollectionTimeInMillis, d},
};

// Under kJvm + "buffer_pools." + pool name + ".".
constexpr Stat<NodesStatsNodeJVMBufferPool> kJvmBufferPool[] = {
    {"count", &NodesStatsNodeJVMBufferPool::Count, g},
    {"total_capacity_in_bytes", &NodesStatsNodeJVMBufferPool::TotalCapacityInBytes, g},
};

// The current count is a level because classes can be unloaded; loaded and unloaded counts only
// add up. With 9000 loaded in total and 200 unloaded, 8800 are current.
constexpr Stat<NodesStatsNodeJVMClasses> kJvmClasses[] = {
    {"classes.current_loaded_count", &NodesStatsNodeJVMClasses::CurrentLoadedCount, g},
    {"classes.total_loaded_count", &NodesStatsNodeJVMClasses::TotalLoadedCount, d},
    {"classes.total_unloaded_count", &NodesStatsNodeJVMClasses::TotalUnloadedCount, d},
};

constexpr std::string_view kFs = "es.status.node.fs.";

// "total." belongs to the row names, so the points read "es.status.node.fs.total.free_in_bytes"
// and so on.
constexpr Stat<NodesStatsNodeFSEntry> kFsTotal[] = {
    {"total.total_in_bytes", &NodesStatsNodeFSEntry::TotalInBytes, g},
    {"total.free_in_bytes", &NodesStatsNodeFSEntry::FreeInBytes, g},
    {"total.available_in_bytes", &NodesStatsNodeFSEntry::AvailableInBytes, g},
};

// Kept apart from kFsTotal because these come from a different struct, which may be absent while
// the totals are there.
constexpr Stat<NodesStatsNodeFSIOStatsEntry> kFsIoTotal[] = {
    {"io_stats.total.operations", &NodesStatsNodeFSIOStatsEntry::Operations, d},
    {"io_stats.total.read_operations", &NodesStatsNodeFSIOStatsEntry::ReadOperations, d},
    {"io_stats.total.write_operations", &NodesStatsNodeFSIOStatsEntry::WriteOperations, d},
    {"io_stats.total.read_kilobytes", &NodesStatsNodeFSIOStatsEntry::ReadKilobytes, d},
    {"io_stats.total.write_kilobytes", &NodesStatsNodeFSIOStatsEntry::WriteKilobytes, d},
};

// All of kind d, "server_open" included.
constexpr Stat<NodesStatsNodeTransport> kTransport[] = {
    {"server_open", &NodesStatsNodeTransport::ServerOpen, d},
    {"rx_count", &NodesStatsNodeTransport::RxCount, d},
    {"rx_size_in_bytes", &NodesStatsNodeTransport::RxSizeInBytes, d},
    {"tx_count", &NodesStatsNodeTransport::TxCount, d},
    {"tx_size_in_bytes", &NodesStatsNodeTransport::TxSizeInBytes, d},
};

// Only "total.current" is a level; the other three rows are running totals.
constexpr Stat<NodesStatsIngestStats> kIngestTotal[] = {
    {"total.count", &NodesStatsIngestStats::Count, d},
    {"total.time_in_millis", &NodesStatsIngestStats::TimeInMillis, d},
    {"total.current", &NodesStatsIngestStats::Current, g},
    {"total.failed", &NodesStatsIngestStats::Failed, d},
};

// Under "es.status.node.thread_pool." + pool name + ".".
constexpr Stat<NodesStatsNodeThreadPool> kThreadPool[] = {
    {"threads", &NodesStatsNodeThreadPool::Threads, g},
    {"queue", &NodesStatsNodeThreadPool::Queue, g},
    {"active", &NodesStatsNodeThreadPool::Active, g},
    {"rejected", &NodesStatsNodeThreadPool::Rejected, g},
    {"largest", &NodesStatsNodeThreadPool::Largest, g},
    {"completed", &NodesStatsNodeThreadPool::Completed, d},
};

// Built once, never destroyed (see Table).
const auto& kOsCpuTable = *new Table(kOs, kOsCpu);
// One name for each key, in the order of kLoadAverageKeys, with a dot between "cpu.load_average"
// and the key. getStatusOs depends on that order.
const auto& kLoadAverageNames = *new auto(Names(kOs, "cpu.load_average", kLoadAverageKeys));
const auto& kOsMemTable = *new Table(kOs, kOsMem);
const auto& kOsSwapTable = *new Table(kOs, kOsSwap);
const auto& kProcessFdsTable = *new Table(kProcess, kProcessFds);
const auto& kProcessCpuTable = *new Table(kProcess, kProcessCpu);
const auto& kProcessMemTable = *new Table(kProcess, kProcessMem);
const auto& kJvmMemTable = *new Table(kJvm, kJvmMem);
const auto& kJvmThreadsTable = *new Table(kJvm, kJvmThreads);
// One table for each collector, at the collector's index in kGCCollectorNames. For "old" the first
// name is "es.status.node.jvm.gc.collectors.old.collection_count"; two collectors with two rows
// each make 4 points.
const auto& kJvmCollectorTables =
    *new auto(PerEntry("es.status.node.jvm.gc.collectors.", kGCCollectorNames, kJvmCollector));
const auto& kJvmBufferPoolTables =
    *new auto(PerEntry("es.status.node.jvm.buffer_pools.", kBufferPoolNames, kJvmBufferPool));
const auto& kJvmClassesTable = *new Table(kJvm, kJvmClasses);
const auto& kFsTotalTable = *new Table(kFs, kFsTotal);
const auto& kFsIoTotalTable = *new Table(kFs, kFsIoTotal);
const auto& kTransportTable = *new Table("es.status.node.transport.", kTransport);
const auto& kIngestTotalTable = *new Table("es.status.node.ingest.", kIngestTotal);
// Shared by the prebuilt tables and the fallback in getStatusThreadPool, so known and unknown
// pools are named alike.
constexpr std::string_view kThreadPoolPrefix = "es.status.node.thread_pool.";
// 14 known pools with 6 rows each make 84 names, all built before the first sample.
const auto& kThreadPoolTables = *new auto(PerEntry(kThreadPoolPrefix, kThreadPoolNames, kThreadPool));

}  // namespace

// Yields 12 points when all is present. Without the CPU part the memory and swap points still go
// out; without load averages only those are left out.
void getStatusOs(const std::optional<NodesStatsNodeOS>& os, telemetry::Sample& sample) {
  if (!os) return;
  if (const auto& cpu = os->CPU) {
    kOsCpuTable.PutAll(sample, *cpu);
    if (const auto& load = cpu->LoadAverage) {
      for (std::size_t i = 0; i < kLoadAverageKeys.size(); ++i) {
        // The same index selects name and value, so the node's array has to follow
        // kLoadAverageKeys.
        PutBorrowed(sample, kLoadAverageNames[i], (*load)[i], g);
      }
    }
  }
  kOsMemTable.PutAll(sample, os->Mem);
  kOsSwapTable.PutAll(sample, os->Swap);
}

void getStatusProcess(const std::optional<NodesStatsNodeProcess>& process,
                      telemetry::Sample& sample) {
  if (!process) return;
  // Takes the whole process struct, as the descriptor counts are its direct members.
  kProcessFdsTable.PutAll(sample, *process);
  kProcessCpuTable.PutAll(sample, process->CPU);
  kProcessMemTable.PutAll(sample, process->Mem);
}

void getStatusJvm(const std::optional<NodesStatsNodeJVM>& jvm, telemetry::Sample& sample) {
  if (!jvm) return;
  kJvmMemTable.PutAll(sample, jvm->Mem);
  kJvmThreadsTable.PutAll(sample, jvm->Threads);
  // The collectors lie inside an optional part and are read only after this check; the buffer
  // pools below belong to the JVM struct directly and need none.
  if (const auto& gc = jvm->GC) {
    for (std::size_t i = 0; i < kGCCollectorNames.size(); ++i) {  // "old", "young"
      kJvmCollectorTables[i].PutAll(sample, gc->Collectors[i]);
    }
  }
  for (std::size_t i = 0; i < kBufferPoolNames.size(); ++i) {  // "direct", "mapped"
    kJvmBufferPoolTables[i].PutAll(sample, jvm->BufferPools[i]);
  }
  kJvmClassesTable.PutAll(sample, jvm->Classes);
}

void getStatusFs(const std::optional<NodesStatsNodeFS>& fs, telemetry::Sample& sample) {
  if (!fs) return;
  kFsTotalTable.PutAll(sample, fs->Total);
  // Without I/O statistics the section gives 3 points instead of 8.
  if (fs->IOStats) kFsIoTotalTable.PutAll(sample, fs->IOStats->Total);
}

void getStatusTransport(const std::optional<NodesStatsNodeTransport>& transport,
                        telemetry::Sample& sample) {
  // Hands over the optional itself instead of testing it here; PutAll deals with the empty case,
  // so no reference is taken into an absent section.
  kTransportTable.PutAll(sample, transport);
}

void getStatusIngest(const std::optional<NodesStatsIngest>& ingest, telemetry::Sample& sample) {
  if (ingest) kIngestTotalTable.PutAll(sample, ingest->Total);
}

// Takes the pool by name, so it serves callers that have no index. A known name is found by a
// linear search, which is cheap for 14 entries, and then uses the prebuilt names; any other name
// still gets its six points.
void getStatusThreadPool(const std::optional<NodesStatsNodeThreadPool>& pool,
                         std::string_view name, telemetry::Sample& sample) {
  if (!pool) return;
  for (std::size_t i = 0; i < kThreadPoolNames.size(); ++i) {
    // Returns at the first match, so the fallback below can't add the same points a second time.
    if (kThreadPoolNames[i] == name) return kThreadPoolTables[i].PutAll(sample, *pool);
  }
  // A pool outside the known list: names built on the spot.
  for (const Stat<NodesStatsNodeThreadPool>& row : kThreadPool) {
    // Put makes a new string for each row here, six for each call. A pool "custom" gives
    // "es.status.node.thread_pool.custom.threads" and five more. Walking the same rows as the
    // tables keeps the kinds equal for both paths.
    Put(sample, kThreadPoolPrefix, name, row.name, static_cast<double>((*pool).*row.member), row.kind);
  }
}

}  // namespace lk::es_metrics
