/*
 * Checks how recorded node statistics are aged by a number of seconds. StepPerSecond gives the
 * growth per second of a field judged by its name, and Advance applies it to the numbers under
 * "nodes" while copying the rest of the JSON without white space. The tests go from single names
 * to one document with the special cases, then to invalid input and recorded answers.
 */
#include "fake-es/advance.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <filesystem>

#include "support/testsupport.h"

namespace lk::fake_es {
namespace {

TEST(Advance, StepPerSecond) {
  // Clocks in milliseconds grow by 1000 a second, time spent on work by 10 and event counters by
  // 1. Similar names can differ: "total_count" grows but "count" does not, and
  // "opened_time_millis" stays although it is a time. A step of 0 leaves the field as it is.
  const struct {
    const char* name;
    int64_t step;
  } cases[] = {
      {"timestamp", 1000},
      {"uptime_in_millis", 1000},
      {"time_in_millis", 10},
      {"query_time_in_millis", 10},
      {"total_in_millis", 10},
      {"collection_time_in_millis", 10},
      {"total", 1},
      {"index_total", 1},
      {"total_opened", 1},
      {"completed", 1},
      {"collection_count", 1},
      {"total_count", 1},
      {"rx_count", 1},
      {"count", 0},
      {"current_loaded_count", 0},
      {"peak_count", 0},
      {"current", 0},
      {"query_current", 0},
      {"size_in_bytes", 0},
      {"heap_used_percent", 0},
      {"rejected", 0},
      {"opened_time_millis", 0},
      {"max_unsafe_auto_id_timestamp", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(StepPerSecond(c.name), c.step) << c.name;
}

TEST(Advance, GrowsRunningTotalsOnly) {
  // Holds the cases where a name alone does not decide: "total" outside "nodes", "total" as an
  // object, counters inside an array, integers at the upper limits of 64 bits, and a counter
  // written as 1e3.
  const std::string in = R"({
    "_nodes": {"total": 1, "successful": 1},
    "cluster_name": "c",
    "nodes": {"id": {
      "timestamp": 100, "name": "n \"q\" \u00e9",
      "roles": ["data", "ingest"],
      "jvm": {"uptime_in_millis": 5, "threads": {"count": 3, "peak_count": 4},
              "gc": {"collectors": {"young": {"collection_count": 2, "collection_time_in_millis": 7}}}},
      "indices": {"search": {"query_total": 1, "query_time_in_millis": 2, "query_current": 0},
                  "docs": {"count": 5}, "segments": {"max_unsafe_auto_id_timestamp": -1}},
      "thread_pool": {"w": {"completed": 9, "rejected": 1, "queue": 1.5}},
      "http": {"total_opened": 3},
      "breakers": {"r": {"overhead": 1.0, "tripped": 0}},
      "fs": {"total": {"total_in_bytes": 10}, "data": [{"total": 2}]},
      "overflow": {"total": 9223372036854775807, "index_total": 18446744073709551615, "total_count": 1e3},
      "x": null, "flag": true
    }}})";
  const std::string want =
      R"({"_nodes":{"total":1,"successful":1},"cluster_name":"c","nodes":{"id":{)"
      R"("timestamp":3100,"name":"n \"q\" \u00e9","roles":["data","ingest"],)"
      R"("jvm":{"uptime_in_millis":3005,"threads":{"count":3,"peak_count":4},)"
      R"("gc":{"collectors":{"young":{"collection_count":5,"collection_time_in_millis":37}}}},)"
      R"("indices":{"search":{"query_total":4,"query_time_in_millis":32,"query_current":0},)"
      R"("docs":{"count":5},"segments":{"max_unsafe_auto_id_timestamp":-1}},)"
      R"("thread_pool":{"w":{"completed":12,"rejected":1,"queue":1.5}},)"
      R"("http":{"total_opened":6},)"
      R"("breakers":{"r":{"overhead":1.0,"tripped":0}},)"
      R"("fs":{"total":{"total_in_bytes":10},"data":[{"total":5}]},)"
      R"("overflow":{"total":9223372036854775807,"index_total":18446744073709551615,"total_count":1e3},)"
      R"("x":null,"flag":true}}})";
  std::string out;
  ASSERT_FALSE(Advance(in, 3, out));
  EXPECT_EQ(out, want);
}

TEST(Advance, RefusesWhatIsNotJson) {
  // The inputs fail at different depths, some after a valid beginning, so this also shows that no
  // partial copy reaches the output.
  for (const char* in : {"", "{", R"({"a":1} x)", "[1,]", R"({"a":"\x"})", "nul"}) {
    std::string out = "unchanged";
    EXPECT_TRUE(Advance(in, 1, out)) << in;
    EXPECT_EQ(out, "unchanged") << in;
  }
}

// Every recorded answer survives the copy: at 0 seconds it is the same text
// without white space; later the node's uptime has grown.
TEST(Advance, RecordedAnswers) {
  const std::filesystem::path dir = lk::testing::FixturesDir();
  if (dir.empty()) GTEST_SKIP() << "no shared fixtures folder";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "es-nodestats")) {
    const std::string in = lk::testing::ReadFile(entry.path());
    // Minifying only removes bytes, so a buffer as long as the input is enough; it is cut to the
    // length reported afterwards.
    std::string minified(in.size(), '\0');
    size_t len = 0;
    ASSERT_EQ(simdjson::minify(in.data(), in.size(), minified.data(), len), simdjson::SUCCESS);
    minified.resize(len);
    std::string out;
    ASSERT_FALSE(Advance(in, 0, out)) << entry.path();
    EXPECT_EQ(out, minified) << entry.path();
    ASSERT_FALSE(Advance(in, 2, out)) << entry.path();
    EXPECT_NE(out, minified) << entry.path();
    ++files;
  }
  // An empty folder would otherwise pass without having checked anything.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace lk::fake_es
