// Decoding of the client's answer records: the error record, the ping banner
// and the cluster statistics.
#include <gtest/gtest.h>

#include "elastic/cluster_stats.h"
#include "elastic/ping.h"
#include "elastic/response_error.h"

namespace lk::elastic {
namespace {

TEST(ResponseErrorTest, TextsFromBodies) {
  const struct {
    const char* name;
    int status;
    std::string body;
    std::string want;
  } cases[] = {
      {"details with reason", 500, R"({"error":{"type":"x","reason":"y"},"status":500})",
       "elastic: Error 500 (Internal Server Error): y [type=x]"},
      {"empty body", 500, "", "elastic: Error 500 (Internal Server Error)"},
      {"details without reason", 400, R"({"error":{"type":"x"},"status":400})", "elastic: Error 400 (Bad Request)"},
      {"status 0 takes the HTTP status", 503, R"({"error":{"type":"t","reason":"r"}})",
       "elastic: Error 503 (Service Unavailable): r [type=t]"},
      {"the body's status stays", 500, R"({"status":404})", "elastic: Error 404 (Not Found)"},
      {"old string error", 404, R"({"error":"IndexMissingException[[x] missing]","status":404})",
       "elastic: Error 404 (Not Found)"},
      {"not JSON", 502, "<html>bad gateway</html>", "elastic: Error 502 (Bad Gateway)"},
      {"unknown status", 599, "", "elastic: Error 599 ()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ResponseError rec = NewResponseError(c.status, c.body);
    EXPECT_EQ(rec.Text(), c.want);
    EXPECT_EQ(rec.AsError().code(), kErrResponse);
  }
}

TEST(ResponseErrorTest, DetailsDecoded) {
  const ResponseError rec = NewResponseError(400, R"({"status":400,"error":{
      "type":"search_phase_execution_exception","reason":"all shards failed","phase":"query","grouped":true,
      "index":"logs","resource.type":"index_or_alias","resource.id":"logs",
      "caused_by":{"type":"x", "reason": "y"},
      "root_cause":[{"type":"query_shard_exception","reason":"bad query"}, null],
      "failed_shards":[{"shard":0,"index":"logs"}]}})");
  ASSERT_TRUE(rec.Details);
  const ErrorDetails& d = *rec.Details;
  EXPECT_EQ(d.Type, "search_phase_execution_exception");
  EXPECT_EQ(d.Phase, "query");
  EXPECT_TRUE(d.Grouped);
  EXPECT_EQ(d.ResourceType, "index_or_alias");
  EXPECT_EQ(d.ResourceId, "logs");
  EXPECT_EQ(d.CausedBy, R"({"type":"x","reason":"y"})");
  ASSERT_EQ(d.RootCause.size(), 2u);
  EXPECT_EQ(d.RootCause[0].Reason, "bad query");
  EXPECT_EQ(d.FailedShards, std::vector<std::string>{R"({"shard":0,"index":"logs"})"});
}

TEST(PingResultTest, Decode) {
  const struct {
    const char* name;
    std::string body;
    std::string want_number;
    std::string want_err;
  } cases[] = {
      {"banner",
       R"({"name":"n","cluster_name":"c","version":{"number":"6.8.23","build_snapshot":false},"tagline":"t"})",
       "6.8.23", ""},
      {"401 error body", R"({"error":{"type":"security_exception","reason":"missing"},"status":401})", "", ""},
      {"only the first value is read", R"({"version":{"number":"7.10.2"}} {"x":1})", "7.10.2", ""},
      {"null", "null", "", ""},
      {"empty body", "", "", "EOF"},
      {"number where a text is declared", R"({"version":{"number":6}})", "",
       "json: cannot unmarshal number 6 into Go struct field PingResult.version.number of type string"},
      {"array", "[1]", "", "json: cannot unmarshal array into Go value of type elastic.PingResult"},
      {"invalid UTF-8 in a text", "{\"version\":{\"number\":\"7.\xff\"}}", "7.\xEF\xBF\xBD", ""},
      {"control character in a text", "{\"version\":{\"number\":\"7\n\"}}", "",
       R"(invalid character '\n' in string literal)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PingResult r;
    const Error err = DecodePingResult(c.body, r);
    EXPECT_EQ(err.text(), c.want_err);
    EXPECT_EQ(r.Version.Number, c.want_number);
  }
  PingResult r;
  EXPECT_EQ(DecodePingResult("{\"version\":", r).text(), "unexpected EOF");
}

TEST(ClusterStatsTest, Decode) {
  ClusterStatsResponse r;
  ASSERT_FALSE(DecodeClusterStatsResponse(R"({"cluster_name":"c","uuid":"u","status":"green","timestamp":5,
      "indices":{"count":3},
      "nodes":{"count":{"total":2},"versions":["6.8.23"],"os":{},"jvm":{},
               "plugins":[{"name":"a","version":"1","jvm":true,"classname":"x"},null,{"name":"b"}]}})",
                                          r));
  EXPECT_EQ(r.ClusterName, "c");
  EXPECT_EQ(r.ClusterUUID, "u");
  EXPECT_EQ(r.Status, "green");
  EXPECT_EQ(r.Timestamp, 5);
  ASSERT_TRUE(r.Nodes);
  EXPECT_EQ(r.Nodes->Versions, std::vector<std::string>{"6.8.23"});
  ASSERT_EQ(r.Nodes->Plugins.size(), 3u);
  EXPECT_EQ(r.Nodes->Plugins[0]->Name, "a");
  EXPECT_TRUE(r.Nodes->Plugins[0]->JVM);
  EXPECT_FALSE(r.Nodes->Plugins[1]);
  EXPECT_EQ(r.Nodes->Plugins[2]->Name, "b");

  const struct {
    std::string body;
    std::string want_err;
  } failures[] = {
      {R"({"timestamp":1.5})",
       "json: cannot unmarshal number 1.5 into Go struct field ClusterStatsResponse.timestamp of type int64"},
      {R"({"nodes":{"plugins":[{"name":1}]}})",
       "json: cannot unmarshal number 1 into Go struct field ClusterStatsNodesPlugin.name of type string"},
      {R"({"nodes":[]})",
       "json: cannot unmarshal array into Go struct field ClusterStatsResponse.nodes of type "
       "elastic.ClusterStatsNodes"},
      {"", "unexpected end of JSON input"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.body);
    ClusterStatsResponse out;
    EXPECT_EQ(DecodeClusterStatsResponse(f.body, out).text(), f.want_err);
  }
}

}  // namespace
}  // namespace lk::elastic
