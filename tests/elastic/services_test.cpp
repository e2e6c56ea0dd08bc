// Request paths and query parameters of the services.
#include <gtest/gtest.h>

#include "elastic/client.h"
#include "elastic/cluster_stats.h"
#include "elastic/nodes_stats_service.h"

namespace lk::elastic {
namespace {

// The tests keep the returned pointer while they use a service, which is constructed from *client.
// The check is an EXPECT because the function returns a value.
std::shared_ptr<Client> NewClient() {
  std::shared_ptr<Client> c;
  EXPECT_FALSE(NewSimpleClient({}, c));
  return c;
}

using List = std::vector<std::string>;

// Covers the eight combinations of given and empty lists. The index metric comes after the metric
// in the path, so when it stands alone, "_all" takes the metric's place. Commas joining a list are
// escaped as %2C.
TEST(NodesStatsServiceTest, Paths) {
  const struct {
    List node, metric, index;
    std::string want;
  } cases[] = {
      {{"_local"}, {"jvm"}, {"docs"}, "/_nodes/_local/stats/jvm/docs"},
      {{"_local"}, {"jvm", "os"}, {}, "/_nodes/_local/stats/jvm%2Cos"},
      {{"_local"}, {}, {"docs", "store"}, "/_nodes/_local/stats/_all/docs%2Cstore"},
      {{"_local"}, {}, {}, "/_nodes/_local/stats"},
      {{"a", "b"}, {}, {}, "/_nodes/a%2Cb/stats"},
      {{}, {"jvm"}, {"docs"}, "/_nodes/stats/jvm/docs"},
      {{}, {"jvm"}, {}, "/_nodes/stats/jvm"},
      {{}, {}, {"docs"}, "/_nodes/stats/_all/docs"},
      {{}, {}, {}, "/_nodes/stats"},
  };
  auto client = NewClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    NodesStatsService svc(*client);
    svc.NodeId(c.node).Metric(c.metric).IndexMetric(c.index);
    std::string path;
    Values params;
    ASSERT_FALSE(svc.BuildURL(path, params));
    EXPECT_EQ(path, c.want);
    // Options that were not set must not appear as parameters.
    EXPECT_TRUE(params.empty());
  }
}

TEST(NodesStatsServiceTest, QueryParameters) {
  auto client = NewClient();
  NodesStatsService svc(*client);
  // The node id belongs to the path and is missing from the expected query.
  svc.NodeId({"_local"})
      .Pretty(true)
      .CompletionFields({"a", "b"})
      .FielddataFields({"c"})
      .Fields({"d", "e"})
      .Groups(false)
      .Human(true)
      .Level("node")
      .Timeout("5s")
      .Types({"t1", "t2"});
  std::string path;
  Values params;
  ASSERT_FALSE(svc.BuildURL(path, params));
  // Parameters come out sorted by name, whatever the order of the setters: "pretty" is set first
  // but stands near the end. An option set to false is still sent.
  EXPECT_EQ(Encode(params),
            "completion_fields=a%2Cb&fielddata_fields=c&fields=d%2Ce&groups=false&human=true&level=node&pretty=true&"
            "timeout=5s&types=t1%2Ct2");
}

TEST(ClusterStatsServiceTest, PathsAndParameters) {
  auto client = NewClient();
  std::string path;
  Values params;
  // Without node ids the path has no "nodes" part at all.
  ClusterStatsService all(*client);
  ASSERT_FALSE(all.BuildURL(path, params));
  EXPECT_EQ(path, "/_cluster/stats");
  EXPECT_TRUE(params.empty());

  ClusterStatsService some(*client);
  // Human(false) must show up as human=false, so "set to false" differs from "not set".
  some.NodeId({"n1", "n2"}).Pretty(true).FlatSettings(true).Human(false);
  ASSERT_FALSE(some.BuildURL(path, params));
  EXPECT_EQ(path, "/_cluster/stats/nodes/n1%2Cn2");
  EXPECT_EQ(Encode(params), "flat_settings=true&human=false&pretty=true");
}

}  // namespace
}  // namespace lk::elastic
