#include "core/telemetry/telemetry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lk::telemetry {
namespace {

TEST(ScrubMetricNameComponent, Cases) {
  const struct {
    std::string in;
    std::string want;
  } cases[] = {
      {"Lk-ES  metrics", "lk_es_metrics"},
      {"lk-es-metrics", "lk_es_metrics"},
      {"a.", "a_"},
      {"__a", "a"},
      {"a__b", "a_b"},
      {"a._-b", "a_b"},
      {"GetApiTraffic", "getapitraffic"},
      {"AZaz09", "azaz09"},
      {"?", "?"},
      {"a?b", "a?b"},
      {"-?", "?"},
      {"caf\xC3\xA9 bar", "caf_bar"},      // each byte of é is an other byte
      {"\xE2\x82\xAC" "x", "x"},            // leading multi-byte run disappears
      {std::string("a\0b", 3), "a_b"},
      {"@[`{", ""},                        // neighbours of the letter ranges
      {"\xC3\xA9", ""},
      {" ._-", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ScrubMetricNameComponent(c.in), c.want) << c.in;
}

TEST(Flatten, EmptyPointsGiveNoObservations) {
  Sample s{5, 100, {}};
  std::vector<Observation> out(3);
  Flatten(s, out);
  EXPECT_TRUE(out.empty());
}

TEST(Flatten, CopiesSampleAndPointFieldsInOrder) {
  Sample s;
  s.Host = 42;
  s.Timestamp = 4000000000u;  // above the signed 32-bit range
  s.Points.Put({"es.a", 1.5, kTypeLevel});
  s.Points.Put({"es.b", 7, kTypeRunningTotal});
  s.Points.Put({"agents.c", 2, kTypeCount});

  // A reused vector: stale fields, more elements than needed.
  std::vector<Observation> out(5, Observation{9, "stale-name-that-is-long", 9, 'x', 9, 9});
  Flatten(s, out);

  const struct {
    const char* name;
    double value;
    std::uint8_t type;
  } want[] = {{"es.a", 1.5, 'g'}, {"es.b", 7, 'd'}, {"agents.c", 2, 'c'}};
  ASSERT_EQ(out.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(out[i].Host, 42u);
    EXPECT_EQ(out[i].Timestamp, 4000000000u);
    EXPECT_EQ(out[i].Name, want[i].name);
    EXPECT_EQ(out[i].Value, want[i].value);
    EXPECT_EQ(out[i].Type, want[i].type);
    EXPECT_EQ(out[i].Rate, 0);
  }

  // Flattening a larger sample into the same vector grows it.
  for (int i = 0; i < 10; ++i) s.Points.Put({"n" + std::to_string(i), 0, kTypeLevel});
  Flatten(s, out);
  ASSERT_EQ(out.size(), 13u);
  EXPECT_EQ(out[12].Name, "n9");
  EXPECT_EQ(out[12].Host, 42u);
}

}  // namespace
}  // namespace lk::telemetry
