/*
 * Drives an ApiTraffic with chosen tick times while API clients send requests through recording
 * transports, then compares the points of each sample. The traffic figures come from statistics
 * shared by the whole process, so a request by any client counts. Expected byte counts are read
 * back from the transport after each call instead of being written out. The test that expects
 * totals of zero needs a process in which no request has been made before it.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "agents/sys/sample_points.h"
#include "agents/sys/sys.h"
#include "apiclient/client.h"
#include "apiclient/recording_transport.h"

namespace lk::sys {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::Points;

constexpr uint64_t kHost = 4242;
// Kinds as they appear in Point::kind: here 'd' goes with the running totals and 'c' with the
// growth since the previous tick.
constexpr char c = 'c';
constexpr char d = 'd';
// The 750 ms prove that the timestamp is cut, not rounded: 1700000000.75 s must be reported as
// 1700000000.
const TimePoint kTick = TimePoint(seconds(1700000000) + milliseconds(750));

class ApiTrafficTest : public ::testing::Test {
 protected:
  void SetUp() override { apiclient::SetBaseURL("https://api.test/api"); }

  // The sample of one tick.
  telemetry::Sample Next(TimePoint t) { return traffic_.Next(t); }
  // Bytes of the last request `transport` carried.
  static double LastBytes(const apiclient::testing::RecordingTransport& transport) {
    return static_cast<double>(transport.Last().body.size());
  }

  // Built anew for each test, so no earlier tick is remembered. The dashes of the name turn into
  // underscores in the metric names.
  ApiTraffic traffic_{kHost, "lk-es-metrics"};
};

// Two clients with separate transports show that the totals are summed over clients, while the
// byte counts are also split by the API group called.
TEST_F(ApiTrafficTest, TotalsEveryTickAndGrowthOnlyWhenThereWasSome) {
  auto transportA = std::make_shared<apiclient::testing::RecordingTransport>();
  auto transportB = std::make_shared<apiclient::testing::RecordingTransport>();
  auto a = apiclient::Client::New("a", transportA);
  auto b = apiclient::Client::New("b", transportB);

  // With no growth there are no "agents.all" points at all, not points of value zero.
  telemetry::Sample s = Next(kTick);
  EXPECT_EQ(s.Host, kHost);
  EXPECT_EQ(s.Timestamp, 1700000000u);
  EXPECT_EQ(testing::PointsOf(s), (Points{{"agents.lk_es_metrics.api.total.req_count", {0, d}},
                                          {"agents.lk_es_metrics.api.total.bytes_sent", {0, d}}}));

  apiclient::Event e;
  ASSERT_FALSE(a->Events.Create(e).Err);
  const double events = LastBytes(*transportA);
  ASSERT_FALSE(b->Hosts.ModifyTags(1, {{"env", "prod"}}, std::nullopt).Err);
  const double hosts = LastBytes(*transportB);
  // One request per client since the last tick: the total goes from 0 to 2, and the growth is 2 as
  // well.
  s = Next(kTick + seconds(1));
  EXPECT_EQ(s.Timestamp, 1700000001u);
  EXPECT_EQ(testing::PointsOf(s), (Points{{"agents.lk_es_metrics.api.total.req_count", {2, d}},
                                          {"agents.lk_es_metrics.api.total.bytes_sent", {events + hosts, d}},
                                          {"agents.all.api.total.req_count", {2, c}},
                                          {"agents.all.api.total.bytes_sent", {events + hosts, c}},
                                          {"agents.lk_es_metrics.api.events.bytes_sent", {events, d}},
                                          {"agents.lk_es_metrics.api.hosts.bytes_sent", {hosts, d}}}));

  // An idle tick repeats the totals and the per-group bytes unchanged; only the growth points
  // disappear.
  s = Next(kTick + seconds(2));
  EXPECT_EQ(testing::PointsOf(s), (Points{{"agents.lk_es_metrics.api.total.req_count", {2, d}},
                                          {"agents.lk_es_metrics.api.total.bytes_sent", {events + hosts, d}},
                                          {"agents.lk_es_metrics.api.events.bytes_sent", {events, d}},
                                          {"agents.lk_es_metrics.api.hosts.bytes_sent", {hosts, d}}}))
      << "no traffic since the previous tick";

  ASSERT_FALSE(a->Events.Create(e).Err);
  const double more = LastBytes(*transportA);
  // One more event: the request total is 3 but the growth is 1, and only the events bytes rise.
  s = Next(kTick + seconds(3));
  EXPECT_EQ(testing::PointsOf(s), (Points{{"agents.lk_es_metrics.api.total.req_count", {3, d}},
                                          {"agents.lk_es_metrics.api.total.bytes_sent", {events + hosts + more, d}},
                                          {"agents.all.api.total.req_count", {1, c}},
                                          {"agents.all.api.total.bytes_sent", {more, c}},
                                          {"agents.lk_es_metrics.api.events.bytes_sent", {events + more, d}},
                                          {"agents.lk_es_metrics.api.hosts.bytes_sent", {hosts, d}}}));
}

TEST_F(ApiTrafficTest, FirstSampleCarriesTheWholeTotalsAsGrowth) {
  auto transport = std::make_shared<apiclient::testing::RecordingTransport>();
  auto client = apiclient::Client::New("a", transport);
  apiclient::Event e;
  ASSERT_FALSE(client->Events.Create(e).Err);
  // The totals are the process's, earlier tests' requests included.
  const apiclient::Stats totals = apiclient::GetStats();
  // Without at least one request there would be no growth points, and at() below would throw.
  ASSERT_GE(totals.Requests, 1u);
  const Points points = testing::PointsOf(Next(kTick));
  EXPECT_EQ(points.at("agents.all.api.total.req_count"), (testing::Point{double(totals.Requests), c}));
  EXPECT_EQ(points.at("agents.all.api.total.bytes_sent"), (testing::Point{double(totals.Bytes), c}));
}

}  // namespace
}  // namespace lk::sys
