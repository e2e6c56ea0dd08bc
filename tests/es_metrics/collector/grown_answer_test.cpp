// An answer grown to the size of an Elasticsearch 8 node's (tools/fake-es
// grow.h) is valid JSON of that size, carries the bulk in the places a node
// writes it, and yields exactly the points of the answer it was grown from.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <filesystem>
#include <string>

#include "elastic/nodestats/nodes_stats.h"
#include "es_metrics/catalogue.h"
#include "fake-es/grow.h"
#include "support/testsupport.h"

namespace lk::es_metrics {
namespace {


// "name kind value" of every point, in order, from `body` fed to a decoder in
// pieces of `piece` bytes.
std::vector<std::string> Points(const std::string& body, size_t piece) {
  elastic::NodesStatsResponse resp;
  elastic::NodesStatsDecoder decoder;
  decoder.Begin(resp);
  for (size_t i = 0; i < body.size(); i += piece) decoder.Feed(std::string_view(body).substr(i, piece));
  const Error err = decoder.Finish();
  EXPECT_FALSE(err) << err.text();
  if (err || resp.Nodes.size() != 1 || !resp.Nodes[0].second) return {};
  telemetry::Sample sample;
  fillSample(*resp.Nodes[0].second, sample);
  std::vector<std::string> out;
  for (const auto& p : sample.Points) {
    out.push_back(std::string(p.Name) + " " + static_cast<char>(p.Type) + " " + std::to_string(p.Value));
  }
  return out;
}

TEST(GrownAnswer, SameSizeAsARealNodesSameBulkSamePoints) {
  // Tests run with the project root as working directory.
  std::vector<std::filesystem::path> sources = {"tests/es_metrics/data/nodestats-7.17.json"};
  if (const auto dir = lk::testing::FixturesDir(); !dir.empty()) sources.push_back(dir / "es-nodestats/7.13.1.json");
  for (const auto& path : sources) {
    SCOPED_TRACE(path.filename().string());
    const std::string recorded = lk::testing::ReadFile(path);
    ASSERT_FALSE(recorded.empty()) << "cannot read " << path;
    for (const size_t target : {size_t{0}, size_t{300000}, size_t{1300000}}) {
      SCOPED_TRACE(target);
      std::string grown;
      ASSERT_FALSE(fake_es::GrowStats(recorded, target, grown));
      EXPECT_GE(grown.size(), target);
      EXPECT_LT(grown.size(), target + 2048 + (target == 0 ? recorded.size() : 0));
      std::string again;
      ASSERT_FALSE(fake_es::GrowStats(recorded, target, again));
      EXPECT_EQ(again, grown) << "the generation differs between calls";

      simdjson::dom::parser parser;
      simdjson::dom::object node;
      ASSERT_FALSE(parser.parse(grown).get(node));
      ASSERT_FALSE(node["nodes"].get_object().get(node));
      ASSERT_FALSE((*node.begin()).value.get_object().get(node));
      if (target >= 300000) {
        simdjson::dom::object pipelines, actions;
        ASSERT_FALSE(node.at_pointer("/ingest/pipelines").get_object().get(pipelines));
        ASSERT_FALSE(node.at_pointer("/transport/actions").get_object().get(actions));
        EXPECT_GT(pipelines.size(), 50u);
        EXPECT_GT(actions.size(), 50u);
        EXPECT_FALSE(node.at_pointer("/transport/inbound_handling_time_histogram/0/count").error());
        EXPECT_FALSE(node.at_pointer("/transport/actions/indices:data~1write~1bulk[s]/requests/histogram/0/count")
                         .error());
      }
      // Whole, or in pieces as the transport hands them over.
      const std::vector<std::string> want = Points(recorded, recorded.size());
      EXPECT_FALSE(want.empty());
      for (const size_t piece : {grown.size(), size_t{1}, size_t{7}, size_t{16384}}) {
        EXPECT_EQ(Points(grown, piece), want) << "in pieces of " << piece;
      }
    }
  }
}

TEST(GrownAnswer, NeedsANodeWithIngestAndTransport) {
  std::string out;
  EXPECT_EQ(fake_es::GrowStats(R"({"nodes":{"n1":{"ingest":{}}}})", 1000, out).text(),
            "the answer has no node with \"ingest\" and \"transport\" objects");
  EXPECT_TRUE(fake_es::GrowStats("{", 1000, out));
  // Empty objects take the bulk without stray commas.
  ASSERT_FALSE(fake_es::GrowStats(R"({"nodes":{"n1":{"ingest":{},"transport":{}}}})", 5000, out));
  simdjson::dom::parser parser;
  EXPECT_FALSE(parser.parse(out).error()) << out;
}

}  // namespace
}  // namespace lk::es_metrics
