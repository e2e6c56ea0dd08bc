// The real agent binary against the fake Elasticsearch node and the
// aggregator receiver (or a UDP socket of the test's own). Each case runs a
// few real seconds: the agent ticks on whole seconds of the wall clock.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "aggr-receiver/decode.h"
#include "elastic/nodestats/nodes_stats.h"
#include "es_metrics/catalogue.h"
#include "common.h"
#include "support/process.h"

namespace lk::e2e {
namespace {

using namespace std::chrono_literals;
using testing::Process;

const char kNodePrefix[] = "es.status.node.";

struct Point {
  double value;
  char kind;
  bool operator==(const Point&) const = default;
};
using Points = std::map<std::string, Point>;

// The node points the agent must send for one tick of `file`.
Points ExpectedPoints(const std::string& file) {
  elastic::NodesStatsResponse resp;
  const Error err = elastic::DecodeNodesStatsResponse(testing::ReadFile(file), resp);
  EXPECT_FALSE(err) << err.text();
  Points want;
  if (err || resp.Nodes.empty() || !resp.Nodes[0].second) return want;
  telemetry::Sample s;
  es_metrics::fillSample(*resp.Nodes[0].second, s);
  for (const auto& p : s.Points) want[p.Name] = {p.Value, static_cast<char>(p.Type)};
  return want;
}

// The node points of the receiver's text lines "host ts name value kind",
// grouped by time stamp (the agent's own metrics are left out).
std::map<uint32_t, Points> ParseReceived(const std::string& out) {
  std::map<uint32_t, Points> by_ts;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    uint64_t host;
    uint32_t ts;
    std::string name, value;
    char kind;
    if (f >> host >> ts >> name >> value >> kind && name.starts_with(kNodePrefix)) {
      by_ts[ts][name] = {std::strtod(value.c_str(), nullptr), kind};
    }
  }
  return by_ts;
}

// The observations in the receiver's text lines, the agent's own included.
size_t Observations(const std::string& out) {
  size_t n = 0;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string host, ts, name, value, kind;
    n += static_cast<bool>(f >> host >> ts >> name >> value >> kind);
  }
  return n;
}

void SetNodeMode(const std::string& mode) {
  CURL* c = curl_easy_init();
  ASSERT_TRUE(c);
  const std::string url = "http://127.0.0.1:9200/_fake/mode?mode=" + mode;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 5L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  EXPECT_EQ(curl_easy_perform(c), CURLE_OK);
  curl_easy_cleanup(c);
}

class AgentE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    node_ = std::make_unique<Process>(std::vector<std::string>{LK_FAKE_ES_BINARY, "--listen=127.0.0.1:9200",
                                                               "--stats=" + StatsFile()});
    ASSERT_TRUE(node_->WaitForOut("listening on", 10s)) << node_->Err();
  }

  // The agent without a hosted API, logging to standard error.
  std::unique_ptr<Process> StartAgent(std::vector<std::string> extra) {
    std::vector<std::string> argv = {LK_ES_METRICS_BINARY, "--host-id=7", "--api-token=e2e", "--dry-run",
                                     "--fetch-config=false", "--log-type=stderr", "--run-dir=" + dir_.path().string(),
                                     "--lock-dir=" + (dir_ / "locks")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<Process>(argv);
  }

  // Stops the agent with SIGTERM and checks the clean, bounded stop.
  void StopAgent(Process& agent) {
    agent.Signal(SIGTERM);
    // The shutdown is bounded by 5.5 s; the wait only guards against a hang.
    EXPECT_EQ(agent.Wait(20s), 0);
    const std::string err = agent.Err();
    EXPECT_NE(err.find("lk-es-metrics version 1.9.178 exiting on terminated [event:sent] [extra:clean]\n"), std::string::npos)
        << err;
  }

  testing::TempDir dir_;
  std::unique_ptr<Process> node_;
};

TEST_F(AgentE2E, DeliversTheFullPointSetOverTheUnixSocketAndStopsCleanly) {
  std::filesystem::create_directories(dir_.path() / "lk-aggregator");
  Process receiver({LK_AGGR_RECEIVER_BINARY, "--unix=" + (dir_.path() / "lk-aggregator" / "ipc.gob").string()});
  ASSERT_TRUE(receiver.WaitForErr("listening unix", 10s)) << receiver.Err();
  auto agent = StartAgent({});
  // Three samples: the middle one is surely complete.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (ParseReceived(receiver.Out()).size() < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  StopAgent(*agent);
  receiver.Signal(SIGTERM);
  ASSERT_EQ(receiver.Wait(10s), 0);

  const Points want = ExpectedPoints(StatsFile());
  ASSERT_GT(want.size(), 100u);
  const auto got = ParseReceived(receiver.Out());
  ASSERT_GE(got.size(), 3u) << agent->Err();
  for (const auto& [ts, points] : got) EXPECT_EQ(points, want) << "sample of second " << ts;
  const size_t total = Observations(receiver.Out());
  EXPECT_NE(agent->Err().find("connected to Elasticsearch"), std::string::npos);
  // Every sample queued before the stop was delivered: the sender's count at
  // exit equals what the receiver decoded.
  EXPECT_NE(agent->Err().find("(exiting): cntMetrics=" + std::to_string(total) + "  "), std::string::npos)
      << agent->Err();
  EXPECT_NE(receiver.Err().find("0 errors"), std::string::npos);
}

TEST_F(AgentE2E, BinaryDatagramsStayWithin508Bytes) {
  const int sock = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string uri = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  auto agent = StartAgent({"--aggr-uri=" + uri});

  std::map<uint32_t, Points> got;
  size_t datagrams = 0, largest = 0;
  char buf[65536];
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (got.size() < 4 &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{sock, POLLIN, 0};
    if (poll(&pfd, 1, 200) <= 0) continue;
    const ssize_t n = recv(sock, buf, sizeof buf, 0);
    if (n <= 0) continue;  // the agent's empty probe
    ++datagrams;
    largest = std::max(largest, static_cast<size_t>(n));
    std::vector<telemetry::Observation> obs;
    const Error err = aggrreceiver::DecodeBinary(std::string_view(buf, n), obs);
    ASSERT_FALSE(err) << err.text();
    for (const auto& o : obs) {
      EXPECT_EQ(o.Host, 7u);
      if (o.Name.starts_with(kNodePrefix)) got[o.Timestamp][o.Name] = {o.Value, static_cast<char>(o.Type)};
    }
  }
  close(sock);
  StopAgent(*agent);
  EXPECT_LE(largest, 508u);
  EXPECT_GT(datagrams, 3u * 2);  // a sample of over 200 points needs many datagrams
  const Points want = ExpectedPoints(StatsFile());
  // The samples received whole (the last may have been cut by the stop).
  size_t whole = 0;
  for (const auto& [ts, points] : got) whole += points == want;
  EXPECT_GE(whole, 2u);
}

TEST_F(AgentE2E, NodeThatGoesAwayCostsOneWarningPerTickAndRecovers) {
  std::filesystem::create_directories(dir_.path() / "lk-aggregator");
  Process receiver({LK_AGGR_RECEIVER_BINARY, "--unix=" + (dir_.path() / "lk-aggregator" / "ipc.gob").string()});
  ASSERT_TRUE(receiver.WaitForErr("listening unix", 10s));
  auto agent = StartAgent({});
  auto samples = [&] { return ParseReceived(receiver.Out()).size(); };
  const auto wait_for = [&](auto cond) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!cond() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    return cond();
  };
  ASSERT_TRUE(wait_for([&] { return samples() >= 1; })) << agent->Err();
  SetNodeMode("refuse");
  ASSERT_TRUE(wait_for([&] { return Count(agent->Err(), "getStatus failed: ") >= 3; })) << agent->Err();
  SetNodeMode("ok");
  const size_t before = samples();
  ASSERT_TRUE(wait_for([&] { return samples() >= before + 2; })) << agent->Err();
  StopAgent(*agent);
  receiver.Signal(SIGTERM);
  receiver.Wait(10s);

  // Every tick gave either a sample or one warning: the seconds missing
  // between the first and last sample are exactly the warnings.
  const auto got = ParseReceived(receiver.Out());
  ASSERT_GE(got.size(), 3u);
  const uint32_t first = got.begin()->first, last = got.rbegin()->first;
  const size_t missing = (last - first + 1) - got.size();
  EXPECT_EQ(Count(agent->Err(), "getStatus failed: "), missing) << agent->Err();
  EXPECT_GE(missing, 3u);
}

}  // namespace
}  // namespace lk::e2e
