/*
 * Checks which telemetry points a node's statistics JSON turns into. Small hand-written nodes are
 * decoded, passed to fillSample and compared with complete expected maps. Recorded answers take
 * the same path but are compared with points that Predict reads straight from the JSON, guided by
 * the table in CatalogueGroups, so the decoder and the catalogue are checked against a second
 * reading. One test ties the size of that table to kMaxNodePoints, and another calls the section
 * routines directly without a record. PointsOf turns samples into maps sorted by name, so the
 * order in which points are added does not matter.
 */
#include "es_metrics/catalogue.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <map>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace lk::es_metrics {
namespace {

// A point as the tests compare it.
struct Point {
  double value;
  char kind;
  // Value and kind must both be equal, with no tolerance. That works for 1.03 because the parsed
  // number and the literal round to the same double.
  bool operator==(const Point&) const = default;
};
using Points = std::map<std::string, Point>;

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Point.
// A value of 5 with kind d prints as 5/d. The stream's default of six digits applies, so two large
// values that differ can print alike.
void PrintTo(const Point& p, std::ostream* os) { *os << p.value << "/" << p.kind; }

// A name that occurs twice would leave only its last point in the map; the Find check in
// SampleOfNode is what notices such duplicates.
Points PointsOf(const telemetry::Sample& s) {
  Points out;
  for (const auto& sp : s.Points) out[sp.Name] = {sp.Value, static_cast<char>(sp.Type)};
  return out;
}

// Decodes an answer whose one node has the members `node` and builds its
// sample.
Points SampleOfNode(const std::string& node) {
  // The argument is a list of members without the outer braces: "http": {} becomes
  // {"nodes":{"n":{"http": {}}}}.
  elastic::NodesStatsResponse r;
  Error err = elastic::DecodeNodesStatsResponse(R"({"nodes":{"n":{)" + node + "}}}", r);
  EXPECT_FALSE(err) << err.text();
  // The checks above do not stop the function, so it returns here before the node is dereferenced.
  // An ASSERT cannot be used in a function that returns a value.
  if (err || r.Nodes.empty() || !r.Nodes[0].second) return {};
  telemetry::Sample s;
  fillSample(*r.Nodes[0].second, s);
  // Comparing addresses instead of values also catches a repeated name, since Find can return only
  // one of the two points.
  for (const auto& sp : s.Points) EXPECT_EQ(s.Points.Find(sp.Name), &sp);  // keyed by name
  return PointsOf(s);
}

// These letters are compared with the sample's types after PointsOf casts them to char, so they
// must equal the values of those types.
constexpr char g = 'g';
constexpr char d = 'd';

// Each row compares the whole map, so an extra point fails like a missing one. The rows fix three
// rules: an absent or null section adds nothing, a statistic absent from a present record is
// reported as 0, and pools, breakers and collectors that the catalogue does not name are ignored.
// Any present indices object also brings the two recovery points.
TEST(Catalogue, EdgeCases) {
  // The points of a "get" object counting 5 existing (7 ms) and 1 missing (2 ms).
  const Points kGetPoints = {{"es.status.node.indices.get.total", {0, d}},
                             {"es.status.node.indices.get.time_in_millis", {0, d}},
                             {"es.status.node.indices.get.exists_total", {5, d}},
                             {"es.status.node.indices.get.exists_time_in_millis", {7, d}},
                             {"es.status.node.indices.get.missing_total", {1, d}},
                             {"es.status.node.indices.get.missing_time_in_millis", {2, d}},
                             {"es.status.node.indices.get.current", {0, d}},
                             {"es.status.node.indices.recovery.current_as_source", {0, g}},
                             {"es.status.node.indices.recovery.current_as_target", {0, g}}};
  // The row on large integers relies on rounding: 9007199254740993 is 2^53 + 1, halfway between
  // the doubles ending in 992 and 994, and the tie goes to the even one, 9007199254740992. The -1
  // beside it shows that a negative total is passed on unchanged.
  const struct {
    const char* name;
    std::string node;
    Points want;
  } cases[] = {
      {"no sections", R"("name": "n")", {}},
      {"null sections", R"("indices": null, "os": null, "http": null, "breakers": null)", {}},
      {"answer without http",
       R"("script": {"compilations": 4, "cache_evictions": 1}, "discovery": {"cluster_state_queue": {"total": 3}})",
       {{"es.status.node.script.compilations", {4, d}},
        {"es.status.node.script.cache_evictions", {1, d}},
        {"es.status.node.discovery.cluster_state_queue.total", {3, g}},
        {"es.status.node.discovery.cluster_state_queue.pending", {0, g}},
        {"es.status.node.discovery.cluster_state_queue.committed", {0, g}}}},
      {"discovery without its queue", R"("discovery": {})", {}},
      {"http present", R"("http": {"current_open": 2, "total_opened": 50})",
       {{"es.status.node.http.current_open", {2, g}}, {"es.status.node.http.total_opened", {50, d}}}},
      {"only search of the reported pools",
       R"("thread_pool": {"search": {"threads": 1, "queue": 2, "active": 3, "rejected": 3, "largest": 5, "completed": 6},
                          "write": {"threads": 9}})",
       {{"es.status.node.thread_pool.search.threads", {1, g}},
        {"es.status.node.thread_pool.search.queue", {2, g}},
        {"es.status.node.thread_pool.search.active", {3, g}},
        {"es.status.node.thread_pool.search.rejected", {3, g}},
        {"es.status.node.thread_pool.search.largest", {5, g}},
        {"es.status.node.thread_pool.search.completed", {6, d}}}},
      {"breaker parent",
       R"("breakers": {"parent": {"estimated_size_in_bytes": 100, "overhead": 1.0, "tripped": 0}, "model_inference": {}})",
       {{"es.status.node.breaker.parent.estimated_size_in_bytes", {100, g}},
        {"es.status.node.breaker.parent.overhead", {1, g}},
        {"es.status.node.breaker.parent.tripped", {0, g}}}},
      {"breaker overhead kept as a float", R"("breakers": {"fielddata": {"overhead": 1.03}})",
       {{"es.status.node.breaker.fielddata.estimated_size_in_bytes", {0, g}},
        {"es.status.node.breaker.fielddata.overhead", {1.03, g}},
        {"es.status.node.breaker.fielddata.tripped", {0, g}}}},
      {"indices with only docs", R"("indices": {"docs": {"count": 10, "deleted": 2}})",
       {{"es.status.node.indices.docs.count", {10, g}},
        {"es.status.node.indices.docs.deleted", {2, g}},
        {"es.status.node.indices.recovery.current_as_source", {0, g}},
        {"es.status.node.indices.recovery.current_as_target", {0, g}}}},
      {"get counts under their own names",
       R"("indices": {"get": {"exists": 5, "exists_in_millis": 7, "missing": 1, "missing_in_millis": 2}})",
       kGetPoints},
      {"get counts under the names nodes send, which win over the short ones",
       R"("indices": {"get": {"exists": 9, "exists_total": 5, "exists_time_in_millis": 7, "exists_in_millis": 9,
                              "missing_total": 1, "missing_time_in_millis": 2}})",
       kGetPoints},
      {"load average with only 1m", R"("os": {"cpu": {"percent": 7, "load_average": {"1m": 0.5}}})",
       {{"es.status.node.os.cpu.percent", {7, g}},
        {"es.status.node.os.cpu.load_average.1m", {0.5, g}},
        {"es.status.node.os.cpu.load_average.5m", {0, g}},
        {"es.status.node.os.cpu.load_average.15m", {0, g}}}},
      {"cpu without load average", R"("os": {"cpu": {"percent": 7}, "load_average": 1.5})",
       {{"es.status.node.os.cpu.percent", {7, g}}}},
      {"collectors named otherwise",
       R"("jvm": {"gc": {"collectors": {"G1 Young Generation": {"collection_count": 1}}}, "threads": {"count": 40}})",
       {{"es.status.node.jvm.threads.count", {40, g}}}},
      {"old and young collectors, direct pool",
       R"("jvm": {"gc": {"collectors": {"old": {"collection_count": 1, "collection_time_in_millis": 2}, "young": {}}},
                  "buffer_pools": {"direct": {"count": 3, "total_capacity_in_bytes": 4}, "mapped": null}})",
       {{"es.status.node.jvm.gc.collectors.old.collection_count", {1, d}},
        {"es.status.node.jvm.gc.collectors.old.collection_time_in_millis", {2, d}},
        {"es.status.node.jvm.gc.collectors.young.collection_count", {0, d}},
        {"es.status.node.jvm.gc.collectors.young.collection_time_in_millis", {0, d}},
        {"es.status.node.jvm.buffer_pools.direct.count", {3, g}},
        {"es.status.node.jvm.buffer_pools.direct.total_capacity_in_bytes", {4, g}}}},
      {"process without cpu", R"("process": {"open_file_descriptors": 314, "mem": {"total_virtual_in_bytes": 9}})",
       {{"es.status.node.process.open_file_descriptors", {314, g}},
        {"es.status.node.process.max_file_descriptors", {0, g}},
        {"es.status.node.process.cpu.percent", {0, g}},
        {"es.status.node.process.cpu.total_in_millis", {0, d}},
        {"es.status.node.process.mem.total_virtual_in_bytes", {9, g}}}},
      {"file system without totals", R"("fs": {"data": [{"total_in_bytes": 1}], "io_stats": {"devices": []}})", {}},
      {"transport, all running totals", R"("transport": {"server_open": 13})",
       {{"es.status.node.transport.server_open", {13, d}},
        {"es.status.node.transport.rx_count", {0, d}},
        {"es.status.node.transport.rx_size_in_bytes", {0, d}},
        {"es.status.node.transport.tx_count", {0, d}},
        {"es.status.node.transport.tx_size_in_bytes", {0, d}}}},
      {"ingest without total", R"("ingest": {"pipelines": {"p": {"count": 1}}})", {}},
      {"integers beyond 2^53 as near as a double holds them",
       R"("http": {"current_open": 9007199254740993, "total_opened": -1})",
       {{"es.status.node.http.current_open", {9007199254740992.0, g}},
        {"es.status.node.http.total_opened", {-1, d}}}},
  };
  for (const auto& c : cases) {
    // Names the row in failures raised inside SampleOfNode as well as in the comparison.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SampleOfNode(c.node), c.want);
  }
}

// An empty optional means that the node did not send the record and must add no point, whereas a
// present but empty record gives points with value 0.
TEST(Catalogue, SectionRoutinesGivenNothingAddNothing) {
  telemetry::Sample s;
  getStatusIndices(std::nullopt, s);
  getStatusOs(std::nullopt, s);
  getStatusProcess(std::nullopt, s);
  getStatusJvm(std::nullopt, s);
  getStatusFs(std::nullopt, s);
  getStatusTransport(std::nullopt, s);
  getStatusIngest(std::nullopt, s);
  getStatusThreadPool(std::nullopt, "search", s);
  // One check covers all the calls above because they share the sample; it has to come before the
  // next call, which adds points.
  EXPECT_TRUE(s.Points.empty());

  // The routine takes the pool name from its argument and accepts one outside the catalogue;
  // choosing the pools is left to the caller. Only Rejected is set, yet six points are expected,
  // one for each statistic of a pool.
  getStatusThreadPool(elastic::NodesStatsNodeThreadPool{.Rejected = 3}, "custom", s);
  const auto* p = s.Points.Find("es.status.node.thread_pool.custom.rejected");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Value, 3);
  EXPECT_EQ(p->Type, telemetry::kTypeLevel);
  EXPECT_EQ(s.Points.size(), 6u);
}

// The catalogue restated from its tables: for every group of statistics the
// metric name prefix (after "es.status.node."), the record's place in the
// node's JSON, the member that must be present (and not null) for the group
// to be reported, and per statistic its name, its member when that differs,
// and its kind. A statistic absent from a present record reads as 0.
struct Stat {
  // Last part of the metric name, and also the JSON member to read as long as member is empty.
  std::string name;
  char kind;
  // The default lets most rows give only a name and a kind. With it set, as for exists_total,
  // Predict reads the member exists but keeps the longer name for the metric.
  std::string member = {};  // when it differs from name
};
struct Group {
  // Ends with a dot, because Predict appends the statistic's name directly.
  std::string metric;
  // A JSON pointer without a slash at the end; Predict adds the slash and the member.
  std::string source;
  // Usually the same as source. For indices.recovery it is the parent /indices, so a node with
  // indices but no recovery record still gets both points with value 0; process.cpu and
  // process.mem depend on /process in the same way.
  std::string presence;
  std::vector<Stat> stats;
};

// Builds the table anew on each call: first the records that occur once, then loops for the
// records that share a layout under several names. The load averages form a group apart from
// os.cpu, so a cpu record without them loses only those three points.
std::vector<Group> CatalogueGroups() {
  std::vector<Group> groups = {
      {"indices.docs.", "/indices/docs", "/indices/docs", {{"count", g}, {"deleted", g}}},
      {"indices.store.", "/indices/store", "/indices/store", {{"size_in_bytes", g}}},
      {"indices.indexing.", "/indices/indexing", "/indices/indexing",
       {{"index_total", d}, {"index_time_in_millis", d}, {"index_current", g}, {"index_failed", g},
        {"delete_total", d}, {"delete_time_in_millis", d}, {"delete_current", g},
        {"noop_update_total", d}}},
      {"indices.get.", "/indices/get", "/indices/get",
       {{"total", d}, {"time_in_millis", d}, {"exists_total", d, "exists"},
        {"exists_time_in_millis", d, "exists_in_millis"}, {"missing_total", d, "missing"},
        {"missing_time_in_millis", d, "missing_in_millis"}, {"current", d}}},
      {"indices.search.", "/indices/search", "/indices/search",
       {{"open_contexts", g}, {"query_total", d}, {"query_time_in_millis", d}, {"query_current", g},
        {"fetch_total", d}, {"fetch_time_in_millis", d}, {"fetch_current", g}, {"scroll_total", d},
        {"scroll_time_in_millis", d}, {"scroll_current", g}}},
      {"indices.merges.", "/indices/merges", "/indices/merges",
       {{"current", g}, {"current_docs", g}, {"current_size_in_bytes", g}, {"total", d},
        {"total_time_in_millis", d}, {"total_docs", d}, {"total_size_in_bytes", d},
        {"total_stopped_time_in_millis", d}, {"total_throttled_time_in_millis", d},
        {"total_auto_throttle_in_bytes", d}}},
      {"indices.refresh.", "/indices/refresh", "/indices/refresh", {{"total", d}, {"total_time_in_millis", d}}},
      {"indices.flush.", "/indices/flush", "/indices/flush", {{"total", d}, {"total_time_in_millis", d}}},
      {"indices.warmer.", "/indices/warmer", "/indices/warmer",
       {{"current", g}, {"total", d}, {"total_time_in_millis", d}}},
      {"indices.query_cache.", "/indices/query_cache", "/indices/query_cache",
       {{"memory_size_in_bytes", g}, {"total_count", d}, {"hit_count", d}, {"miss_count", d},
        {"cache_size", g}, {"cache_count", g}, {"evictions", d}}},
      {"indices.fielddata.", "/indices/fielddata", "/indices/fielddata",
       {{"memory_size_in_bytes", g}, {"evictions", d}}},
      {"indices.completion.", "/indices/completion", "/indices/completion", {{"size_in_bytes", g}}},
      {"indices.segments.", "/indices/segments", "/indices/segments",
       {{"count", g}, {"memory_in_bytes", g}, {"terms_memory_in_bytes", g},
        {"stored_fields_memory_in_bytes", g}, {"term_vectors_memory_in_bytes", g},
        {"norms_memory_in_bytes", g}, {"doc_values_memory_in_bytes", g},
        {"index_writer_memory_in_bytes", g}, {"version_map_memory_in_bytes", g},
        {"fixed_bit_set_memory_in_bytes", g}}},
      {"indices.translog.", "/indices/translog", "/indices/translog", {{"operations", d}, {"size_in_bytes", g}}},
      {"indices.request_cache.", "/indices/request_cache", "/indices/request_cache",
       {{"memory_size_in_bytes", g}, {"evictions", d}, {"hit_count", d}, {"miss_count", d}}},
      {"indices.recovery.", "/indices/recovery", "/indices", {{"current_as_source", g}, {"current_as_target", g}}},

      {"os.cpu.", "/os/cpu", "/os/cpu", {{"percent", g}}},
      {"os.cpu.load_average.", "/os/cpu/load_average", "/os/cpu/load_average", {{"1m", g}, {"5m", g}, {"15m", g}}},
      {"os.mem.", "/os/mem", "/os/mem",
       {{"total_in_bytes", g}, {"free_in_bytes", g}, {"used_in_bytes", g}, {"free_percent", g}, {"used_percent", g}}},
      {"os.swap.", "/os/swap", "/os/swap", {{"total_in_bytes", g}, {"free_in_bytes", g}, {"used_in_bytes", g}}},

      {"process.", "/process", "/process", {{"open_file_descriptors", g}, {"max_file_descriptors", g}}},
      {"process.cpu.", "/process/cpu", "/process", {{"percent", g}, {"total_in_millis", d}}},
      {"process.mem.", "/process/mem", "/process", {{"total_virtual_in_bytes", g}}},

      {"jvm.mem.", "/jvm/mem", "/jvm/mem",
       {{"heap_used_in_bytes", g}, {"heap_used_percent", g}, {"heap_committed_in_bytes", g},
        {"heap_max_in_bytes", g}, {"non_heap_used_in_bytes", g}, {"non_heap_committed_in_bytes", g}}},
      {"jvm.threads.", "/jvm/threads", "/jvm/threads", {{"count", g}}},
      {"jvm.classes.", "/jvm/classes", "/jvm/classes",
       {{"current_loaded_count", g}, {"total_loaded_count", d}, {"total_unloaded_count", d}}},

      {"fs.total.", "/fs/total", "/fs/total", {{"total_in_bytes", g}, {"free_in_bytes", g}, {"available_in_bytes", g}}},
      {"fs.io_stats.total.", "/fs/io_stats/total", "/fs/io_stats/total",
       {{"operations", d}, {"read_operations", d}, {"write_operations", d}, {"read_kilobytes", d},
        {"write_kilobytes", d}}},

      {"transport.", "/transport", "/transport",
       {{"server_open", d}, {"rx_count", d}, {"rx_size_in_bytes", d}, {"tx_count", d}, {"tx_size_in_bytes", d}}},
      {"http.", "/http", "/http", {{"current_open", g}, {"total_opened", d}}},
      {"script.", "/script", "/script", {{"compilations", d}, {"cache_evictions", d}}},
      {"discovery.cluster_state_queue.", "/discovery/cluster_state_queue", "/discovery/cluster_state_queue",
       {{"total", g}, {"pending", g}, {"committed", g}}},
      {"ingest.total.", "/ingest/total", "/ingest/total",
       {{"count", d}, {"time_in_millis", d}, {"current", g}, {"failed", d}}},
  };
  // For old this gives the path /jvm/gc/collectors/old and the prefix jvm.gc.collectors.old. with
  // its dot. The names must match the JSON keys exactly, so a collector called "G1 Young
  // Generation" yields nothing.
  for (const char* c : {"old", "young"}) {
    const std::string at = std::string("/jvm/gc/collectors/") + c;
    groups.push_back({std::string("jvm.gc.collectors.") + c + ".", at, at,
                      {{"collection_count", d}, {"collection_time_in_millis", d}}});
  }
  for (const char* p : {"direct", "mapped"}) {
    const std::string at = std::string("/jvm/buffer_pools/") + p;
    groups.push_back({std::string("jvm.buffer_pools.") + p + ".", at, at,
                      {{"count", g}, {"total_capacity_in_bytes", g}}});
  }
  // 14 pools with 6 statistics each make 84 points, the largest share of the table. A name added
  // here must also be reported by fillSample and counted in kMaxNodePoints.
  for (const char* p : {"bulk", "fetch_shard_started", "fetch_shard_store", "flush", "force_merge",
                        "generic", "get", "index", "listener", "management", "refresh", "search",
                        "snapshot", "warmer"}) {
    const std::string at = std::string("/thread_pool/") + p;
    groups.push_back({std::string("thread_pool.") + p + ".", at, at,
                      {{"threads", g}, {"queue", g}, {"active", g}, {"rejected", g}, {"largest", g}, {"completed", d}}});
  }
  // The metric prefix is the singular breaker, while the JSON path has the plural breakers.
  for (const char* b : {"accounting", "fielddata", "in_flight_requests", "parent", "request"}) {
    const std::string at = std::string("/breakers/") + b;
    groups.push_back({std::string("breaker.") + b + ".", at, at,
                      {{"estimated_size_in_bytes", g}, {"overhead", g}, {"tripped", g}}});
  }
  return groups;
}

// The tables above add up to 231 points, which the constant must equal. The sum notices a
// statistic added on one side only, but not a renamed one; that shows up in the comparison with
// recorded answers.
TEST(Catalogue, OracleCoversTheWholeCatalogue) {
  size_t points = 0;
  for (const Group& gr : CatalogueGroups()) points += gr.stats.size();
  EXPECT_EQ(points, kMaxNodePoints);
}

// The points the catalogue predicts for a node, read from its JSON by path.
Points Predict(simdjson::dom::element node) {
  Points want;
  for (const Group& gr : CatalogueGroups()) {
    simdjson::dom::element present;
    // get returns an error code that counts as true when the path does not exist, so is_null is
    // asked only of an element that was found. Either way the whole group is left out.
    if (node.at_pointer(gr.presence).get(present) || present.is_null()) continue;
    for (const Stat& st : gr.stats) {
      const std::string member = st.member.empty() ? st.name : st.member;
      double value = 0;
      simdjson::dom::element v;
      // An absent or null member, or an absent source record, leaves the value at 0, and the point
      // is still predicted.
      if (!node.at_pointer(gr.source + "/" + member).get(v) && !v.is_null()) {
        // get_double also converts JSON integers, so counts and fractions take the same route; a
        // member that is not a number fails the test.
        EXPECT_FALSE(v.get_double().get(value)) << gr.source << "/" << member;
      }
      // For the docs count this joins es.status.node., indices.docs. and count.
      want["es.status.node." + gr.metric + st.name] = {value, st.kind};
    }
  }
  return want;
}

TEST(Catalogue, EveryRecordedAnswerGivesExactlyThePredictedPoints) {
  const auto dir = lk::testing::FixturesDir();
  if (dir.empty()) GTEST_SKIP() << "no ../shared/fixtures: recorded node answers not available";
  // Owns the memory behind doc, nodes and the element given to Predict. Each parse reuses it and
  // invalidates the previous document, which does no harm because the predicted points are plain
  // copies.
  simdjson::dom::parser parser;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "es-nodestats")) {
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(entry.path().filename().string());
    // Counted so that the check after the loop fails when the directory holds no JSON file;
    // otherwise the test would pass without comparing anything.
    ++files;
    const std::string body = lk::testing::ReadFile(entry.path());

    elastic::NodesStatsResponse r;
    Error err = elastic::DecodeNodesStatsResponse(body, r);
    ASSERT_FALSE(err) << err.text();
    // Predict is given only the first node of the JSON, so a recording must hold exactly one for
    // both sides to describe the same node.
    ASSERT_EQ(r.Nodes.size(), 1u);
    ASSERT_TRUE(r.Nodes[0].second);
    telemetry::Sample s;
    fillSample(*r.Nodes[0].second, s);
    const Points got = PointsOf(s);

    simdjson::dom::element doc;
    ASSERT_FALSE(parser.parse(body).get(doc));
    simdjson::dom::object nodes;
    ASSERT_FALSE(doc["nodes"].get(nodes));
    const Points want = Predict(nodes.begin().value());
    // Guards against an empty agreement: if neither side found the sections, the two loops below
    // would have nothing to report.
    EXPECT_GT(want.size(), 100u);

    // Two passes over the names report each difference on its own line, where comparing the maps
    // at once would print over a hundred points. This one finds missing points and wrong values or
    // kinds.
    for (const auto& [name, p] : want) {
      auto it = got.find(name);
      if (it == got.end()) {
        ADD_FAILURE() << "missing " << name;
      } else {
        EXPECT_EQ(it->second, p) << name;
      }
    }
    // The reverse direction finds points that the table does not predict; their values need no
    // check.
    for (const auto& [name, p] : got) {
      if (!want.contains(name)) ADD_FAILURE() << "unexpected " << name;
    }
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace lk::es_metrics
