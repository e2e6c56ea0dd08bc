// The project's own recorded-style answer of one 7.17 node
// (tests/es_metrics/data/nodestats-7.17.json) decodes and yields the full set
// of points such a node can give.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "elastic/nodestats/nodes_stats.h"
#include "es_metrics/catalogue.h"
#include "support/testsupport.h"

namespace lk::es_metrics {
namespace {

std::filesystem::path AnswerPath() {
  const std::filesystem::path rel = "tests/es_metrics/data/nodestats-7.17.json";
  if (std::filesystem::exists(rel)) return rel;  // tests run from the project root
  return std::filesystem::path(__FILE__).parent_path().parent_path() / "data" /
         "nodestats-7.17.json";
}

// Pools of the reported list that a 7.x node no longer has: "bulk" was
// renamed "write" (which is not reported) and "index" was removed before 7.0.
// "listener" is still listed by 7.x nodes. All 5 reported breakers, both GC
// collectors, both buffer pools, "fs"."io_stats"."total", the load averages
// and "discovery"."cluster_state_queue" are there, so every other row is.
constexpr std::size_t kPoolsMissingOn717 = 2;
constexpr std::size_t kPointsPerPool = 6;
constexpr std::size_t kExpectedPoints = kMaxNodePoints - kPoolsMissingOn717 * kPointsPerPool;
static_assert(kExpectedPoints == 219);

class ProjectAnswer717 : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto path = AnswerPath();
    body_ = lk::testing::ReadFile(path);
    ASSERT_FALSE(body_.empty()) << "cannot read " << path;
    Error err = elastic::DecodeNodesStatsResponse(body_, resp_);
    ASSERT_FALSE(err) << err.text();
    ASSERT_EQ(resp_.Nodes.size(), 1u);
    ASSERT_TRUE(resp_.Nodes[0].second);
    fillSample(*resp_.Nodes[0].second, sample_);
  }

  // Expects the point `name` (without "es.status.node.") to have `value` and
  // `kind`.
  void ExpectPoint(const std::string& name, double value, char kind) {
    const telemetry::Specimen* p = sample_.Points.Find("es.status.node." + name);
    ASSERT_NE(p, nullptr) << "missing " << name;
    EXPECT_EQ(std::string_view(p->Name), "es.status.node." + name);
    EXPECT_DOUBLE_EQ(p->Value, value) << name;
    EXPECT_EQ(static_cast<char>(p->Type), kind) << name;
  }
  void ExpectAbsent(const std::string& name) {
    EXPECT_EQ(sample_.Points.Find("es.status.node." + name), nullptr) << name;
  }

  std::string body_;
  elastic::NodesStatsResponse resp_;
  telemetry::Sample sample_;
};

TEST_F(ProjectAnswer717, DecodesToOneNamedNode) {
  EXPECT_EQ(resp_.ClusterName, "lk-demo");
  EXPECT_EQ(resp_.Nodes[0].first, "qN3vWkTfRZ2m8xYhP0cL4g");
}

TEST_F(ProjectAnswer717, GivesEveryPointA717NodeCanHave) {
  EXPECT_EQ(sample_.Points.size(), kExpectedPoints);
  std::size_t pools = 0;
  for (const auto& p : sample_.Points) {
    const std::string_view name = p.Name;
    EXPECT_TRUE(name.starts_with("es.status.node.")) << name;
    EXPECT_TRUE(p.Type == 'g' || p.Type == 'd') << name;
    if (name.starts_with("es.status.node.thread_pool.")) ++pools;
  }
  EXPECT_EQ(pools, (elastic::kThreadPoolNames.size() - kPoolsMissingOn717) * kPointsPerPool);
}

TEST_F(ProjectAnswer717, SpotValuesAndKinds) {
  // Thread pools: reported ones present, "write" and the pools a 7.17 node
  // lacks absent.
  ExpectPoint("thread_pool.search.completed", 10877503, 'd');
  ExpectPoint("thread_pool.search.rejected", 41, 'g');
  ExpectPoint("thread_pool.listener.threads", 0, 'g');
  ExpectPoint("thread_pool.generic.largest", 41, 'g');
  ExpectAbsent("thread_pool.write.completed");
  ExpectAbsent("thread_pool.bulk.completed");
  ExpectAbsent("thread_pool.index.completed");

  // JVM.
  ExpectPoint("jvm.mem.heap_used_in_bytes", 1873412216, 'g');
  ExpectPoint("jvm.mem.heap_used_percent", 43, 'g');
  ExpectPoint("jvm.gc.collectors.young.collection_count", 48317, 'd');
  ExpectPoint("jvm.gc.collectors.old.collection_time_in_millis", 412, 'd');
  ExpectPoint("jvm.buffer_pools.mapped.total_capacity_in_bytes", 38541207552, 'g');
  ExpectPoint("jvm.classes.total_unloaded_count", 613, 'd');

  // Indices.
  ExpectPoint("indices.docs.count", 48213977, 'g');
  ExpectPoint("indices.search.query_total", 8733914, 'd');
  ExpectPoint("indices.merges.total_auto_throttle_in_bytes", 1006632960, 'd');
  ExpectPoint("indices.get.total", 1558201, 'd');
  ExpectPoint("indices.get.exists_total", 1497330, 'd');
  ExpectPoint("indices.get.missing_time_in_millis", 11113, 'd');
  ExpectPoint("indices.recovery.current_as_source", 1, 'g');

  // OS, process, file system, transport, ingest.
  ExpectPoint("os.cpu.load_average.1m", 2.41, 'g');
  ExpectPoint("os.cpu.load_average.15m", 3.05, 'g');
  ExpectPoint("os.mem.used_percent", 92, 'g');
  ExpectPoint("process.cpu.total_in_millis", 151402770, 'd');
  ExpectPoint("fs.total.available_in_bytes", 275139645440, 'g');
  ExpectPoint("fs.io_stats.total.write_kilobytes", 2905117448, 'd');
  ExpectPoint("transport.server_open", 26, 'd');
  ExpectPoint("ingest.total.current", 2, 'g');
  ExpectPoint("ingest.total.failed", 31, 'd');

  // HTTP, script, discovery, breakers.
  ExpectPoint("http.current_open", 7, 'g');
  ExpectPoint("http.total_opened", 18455, 'd');
  ExpectPoint("script.compilations", 212, 'd');
  ExpectPoint("discovery.cluster_state_queue.committed", 0, 'g');
  ExpectPoint("breaker.fielddata.overhead", 1.03, 'g');
  ExpectPoint("breaker.parent.tripped", 2, 'g');
  ExpectPoint("breaker.in_flight_requests.overhead", 2.0, 'g');
  ExpectAbsent("breaker.model_inference.tripped");
  ExpectAbsent("breaker.eql_sequence.tripped");
}

}  // namespace
}  // namespace lk::es_metrics
