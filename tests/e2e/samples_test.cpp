// The real agent binary relaying query samples: a sniffer stand-in streams
// the recorded sample stream over the agent's socket; the fake API (and a
// fake security gateway) receive what the sampling options leave of it.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <simdjson.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "apiclient/fake_api.h"
#include "elastic/fake_node.h"
#include "common.h"
#include "support/gob_stream.h"
#include "support/json_equal.h"
#include "support/process.h"
#include "support/testsupport.h"

namespace lk::e2e {
namespace {

using namespace std::chrono_literals;
using apiclient::testing::ApiReply;
using apiclient::testing::ApiRequest;
using apiclient::testing::FakeApi;
using testing::Process;

constexpr char kSamplesPath[] = "/api/v2/queries/samples";
constexpr uint64_t kQuery43 = 43, kQuery44 = 44, kQuery42 = 42;

// A sample as the API received it.
struct Got {
  std::string text;  // decoded from base64; empty for null
  std::string reason;
  bool hasPlan = false;
  bool hasExplain = false;
};

std::string DecodeBase64(std::string_view in);

class SamplesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto dir = testing::FixturesDir();
    if (dir.empty() || !std::filesystem::exists(dir / "gob" / "samples-mixed.gob")) {
      GTEST_SKIP() << "shared fixtures absent: no recorded sample stream";
    }
    stream_ = testing::ReadFile(dir / "gob" / "samples-mixed.gob");
    want_ = testing::ReadFile(dir / "gob" / "samples-mixed.api.json");
    ASSERT_FALSE(api_.Start());
    ASSERT_TRUE(node_.ok());
  }

  std::unique_ptr<Process> StartAgent(std::vector<std::string> extra) {
    std::vector<std::string> argv = {LK_ES_METRICS_BINARY,
                                     "--host-id=7",
                                     "--api-token=e2e-token",
                                     "--api-uri=" + api_.BaseURL(),
                                     "--fetch-config=false",
                                     "--binding=127.0.0.1:" + std::to_string(node_.port()),
                                     "--aggr-uri=127.0.0.1:9",
                                     "--log-type=stderr",
                                     "--run-dir=" + dir_.path().string(),
                                     "--lock-dir=" + (dir_ / "locks")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<Process>(argv);
  }

  std::string SocketPath() const { return (dir_.path() / "lk-es-metrics_7" / "ipc").string(); }

  // Connects to the agent's sample socket as the sniffer does; -1 when the
  // agent does not listen within the limit.
  int Connect() const {
    int fd = -1;
    WaitUntil([&] { return (fd = testing::DialUnix(SocketPath())) >= 0; }, 20s);
    return fd;
  }

  static void Write(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      done += static_cast<size_t>(n);
    }
  }

  // Every sample the API received, in order, as one JSON array.
  std::string Received() const {
    std::string all = "[";
    for (const ApiRequest& r : api_.Requests()) {
      if (r.method != "POST" || r.path != kSamplesPath || r.body.size() < 2) continue;
      const std::string items = r.body.substr(1, r.body.size() - 2);
      if (items.empty()) continue;
      if (all.size() > 1) all += ",";
      all += items;
    }
    return all + "]";
  }

  size_t ReceivedCount() const {
    simdjson::dom::parser p;
    simdjson::dom::array a;
    return p.parse(simdjson::padded_string(Received())).get(a) ? 0 : a.size();
  }

  // The received samples by query identifier.
  std::map<uint64_t, Got> ReceivedByQuery() const {
    std::map<uint64_t, Got> out;
    simdjson::dom::parser p;
    simdjson::dom::array a;
    const std::string all = Received();
    if (p.parse(simdjson::padded_string(all)).get(a)) {
      ADD_FAILURE() << "not JSON: " << all;
      return out;
    }
    for (simdjson::dom::element e : a) {
      std::string_view query, text, reason;
      EXPECT_FALSE(e["query"].get(query));
      Got g;
      if (!e["text"].get(text)) g.text = DecodeBase64(text);
      if (!e["textEmptyReason"].get(reason)) g.reason = reason;
      simdjson::dom::element x;
      g.hasPlan = !e["plan"].get(x);
      g.hasExplain = !e["explainError"].get(x);
      out[std::stoull(std::string(query))] = g;
    }
    return out;
  }

  void Stop(Process& agent) {
    agent.Signal(SIGTERM);
    EXPECT_EQ(agent.Wait(20s), 0);
    EXPECT_TRUE(Contains(agent.Err(), "exiting on terminated [event:sent] [extra:clean]\n")) << agent.Err();
  }

  testing::FakeNode node_;
  FakeApi api_;
  testing::TempDir dir_;
  std::string stream_, want_;
};

std::string DecodeBase64(std::string_view in) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    const size_t v = kAlphabet.find(c);
    if (v == std::string::npos) break;  // padding
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits & 0xff);
    }
  }
  return out;
}

TEST_F(SamplesE2E, TheRecordedStreamReachesTheAPIAsRecorded) {
  auto agent = StartAgent({});
  const int fd = Connect();
  ASSERT_GE(fd, 0) << agent->Err();
  Write(fd, stream_);
  ASSERT_TRUE(WaitUntil([&] { return ReceivedCount() >= 4; }, 20s)) << agent->Err();
  EXPECT_EQ(testing::JsonDiff(Received(), want_), "") << Received();
  ::close(fd);
  Stop(*agent);
  EXPECT_TRUE(Contains(agent->Err(), "sent 4 query samples (")) << agent->Err();
}

TEST_F(SamplesE2E, TheSamplingOptionsShapeWhatIsSent) {
  const uint64_t kMax = UINT64_MAX;  // the third recorded sample, text "/**/"
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::map<uint64_t, Got> want;  // by query; missing: not sent
  } cases[] = {
      {"comment pattern with a whitelisted query",
       {"--query-comment-pattern=*", "--sample-text-whitelist=43"},
       {{kQuery42, {"", "text-disabled", false, false}},
        {kQuery43, {"/*  app=web-1 */", "", true, false}},
        {kMax, {"", "text-disabled", false, true}},
        {kQuery44, {"", "text-disabled", false, false}}}},
      {"text off with a whitelist",
       {"--disable-sampling-text", "--sample-text-whitelist=42"},
       {{kQuery42, {"GET /logs/_search {\"query\":{\"match\":{\"msg\":\"disk full\"}}}", "", false, false}},
        {kQuery43, {"", "text-disabled", true, false}},
        {kMax, {"", "text-disabled", false, true}},
        {kQuery44, {"", "text-disabled", false, false}}}},
      {"include and exclude patterns",
       {"--query-whitelist-pattern=SELECT|GET", "--query-blacklist-pattern=logs"},
       {{kQuery43, {"/* app=web-1 */ SELECT 1", "", true, false}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api_.ClearRequests();
    auto agent = StartAgent(c.args);
    const int fd = Connect();
    ASSERT_GE(fd, 0) << agent->Err();
    Write(fd, stream_);
    // A marker sample after the stream shows that everything before it was handled.
    Write(fd, testing::SplitGobStream(stream_).values[1]);
    ASSERT_TRUE(WaitUntil([&] { return ReceivedCount() >= c.want.size() + 1; }, 20s))
        << agent->Err() << Received();
    ::close(fd);
    Stop(*agent);
    std::map<uint64_t, Got> got = ReceivedByQuery();
    for (const auto& [query, want] : c.want) {
      SCOPED_TRACE(query);
      ASSERT_TRUE(got.count(query)) << Received();
      EXPECT_EQ(got[query].text, want.text);
      EXPECT_EQ(got[query].reason, want.reason);
      EXPECT_EQ(got[query].hasPlan, want.hasPlan);
      EXPECT_EQ(got[query].hasExplain, want.hasExplain);
    }
    for (const auto& [query, g] : got) EXPECT_TRUE(c.want.count(query)) << query << " was sent";
  }
}

TEST_F(SamplesE2E, TheSecurityGatewayKeepsTextsAndPlans) {
  FakeApi gateway;
  ASSERT_FALSE(gateway.Start());
  const struct {
    const char* name;
    ApiReply reply;
    std::map<uint64_t, Got> want;
    std::string warning;
  } cases[] = {
      {"saved",
       ApiReply{.body = R"({"hashes":["h1","h2","h3"],"known":0,"queued":3,"overload":0})", .header = {}},
       {{kQuery42, {"LKSG:h1", "", false, false}},
        {kQuery43, {"LKSG:h2", "", false, false}},
        {UINT64_MAX, {"LKSG:h3", "text-empty", false, false}},
        {kQuery44, {"", "captured-empty", false, false}}},
       ""},
      {"failing",
       ApiReply{.status = 500, .body = R"({"error":"down"})", .header = {}},
       {{kQuery42, {"", "", false, false}},
        {kQuery43, {"", "", false, false}},
        {UINT64_MAX, {"", "text-empty", false, false}},
        {kQuery44, {"", "captured-empty", false, false}}},
       "SG SaveSamples failed [3/0]: HTTP Status Code: 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api_.ClearRequests();
    gateway.ClearRequests();
    gateway.SetDefaultReply(c.reply);
    auto agent = StartAgent({"--security-gateway=" + gateway.BaseURL()});
    const int fd = Connect();
    ASSERT_GE(fd, 0) << agent->Err();
    Write(fd, stream_);
    ASSERT_TRUE(WaitUntil([&] { return ReceivedCount() >= 4; }, 20s)) << agent->Err();
    ::close(fd);
    Stop(*agent);
    std::map<uint64_t, Got> got = ReceivedByQuery();
    for (const auto& [query, want] : c.want) {
      SCOPED_TRACE(query);
      EXPECT_EQ(got[query].text, want.text);
      EXPECT_EQ(got[query].reason, want.reason);
      EXPECT_EQ(got[query].hasPlan, want.hasPlan);
      EXPECT_EQ(got[query].hasExplain, want.hasExplain);
    }
    EXPECT_TRUE(Contains(agent->Err(), "Sample text will be sent to Security Gateway at " + gateway.BaseURL()));
    if (!c.warning.empty()) {
      EXPECT_TRUE(Contains(agent->Err(), c.warning)) << agent->Err();
    }
    // The gateway got the texts, the plan and the explain message; the API none of them.
    bool saved = false;
    for (const ApiRequest& r : gateway.Requests()) {
      if (r.method != "POST") continue;
      saved = true;
      EXPECT_TRUE(Contains(r.body, "disk full")) << r.body;
      EXPECT_TRUE(Contains(r.body, R"("plan":{"plan":"scan"})")) << r.body;
      EXPECT_TRUE(Contains(r.body, R"("planErrMsg":"explain failed")")) << r.body;
    }
    EXPECT_TRUE(saved);
    EXPECT_FALSE(Contains(Received(), "explain failed"));
  }
}

TEST_F(SamplesE2E, ASnifferThatReconnectsMidStreamIsServedAgain) {
  auto agent = StartAgent({});
  int fd = Connect();
  ASSERT_GE(fd, 0) << agent->Err();
  const testing::GobStreamParts parts = testing::SplitGobStream(stream_);
  // The first connection ends inside the second sample.
  Write(fd, parts.definitions + parts.values[0] + parts.values[1].substr(0, 10));
  ASSERT_TRUE(WaitUntil([&] { return ReceivedCount() >= 1; }, 20s)) << agent->Err();
  ::close(fd);
  ASSERT_TRUE(agent->WaitForErr("error reading sample: unexpected EOF", 20s)) << agent->Err();
  fd = Connect();
  ASSERT_GE(fd, 0);
  Write(fd, stream_);
  ASSERT_TRUE(WaitUntil([&] { return ReceivedCount() >= 5; }, 20s)) << agent->Err();
  ::close(fd);
  Stop(*agent);
  EXPECT_EQ(ReceivedCount(), 5u);
}

TEST_F(SamplesE2E, ABurstBeyondTheQueueLosesOnlyWhatDidNotFit) {
  auto agent = StartAgent({});
  const int fd = Connect();
  ASSERT_GE(fd, 0) << agent->Err();
  const testing::GobStreamParts parts = testing::SplitGobStream(stream_);
  std::string burst = parts.definitions;
  for (int i = 0; i < 400; ++i) burst += parts.values[0];
  Write(fd, burst);
  ASSERT_TRUE(WaitUntil([&] { return ReceivedCount() > 0; }, 20s)) << agent->Err();
  // One more once the queue has room again ends the run of drops.
  Write(fd, parts.values[0]);
  ASSERT_TRUE(agent->WaitForErr("queued sample successfully after discarding ", 20s)) << agent->Err();
  const std::string err = agent->Err();
  const size_t at = err.find("after discarding ") + std::strlen("after discarding ");
  const size_t discarded = std::stoul(err.substr(at));
  ASSERT_TRUE(WaitUntil([&] { return ReceivedCount() + discarded == 401; }, 20s))
      << ReceivedCount() << " received, " << discarded << " discarded";
  ::close(fd);
  Stop(*agent);
  EXPECT_EQ(Count(agent->Err(), "collectQuerySamples: cannot queue sample"), 1u);
  EXPECT_EQ(Count(agent->Err(), "after discarding"), 1u);
  EXPECT_GT(discarded, 0u);
}

TEST_F(SamplesE2E, AStopWhileTheSnifferStreamsEndsCleanlyAndSendsWhatWasDrained) {
  auto agent = StartAgent({});
  const int fd = Connect();
  ASSERT_GE(fd, 0) << agent->Err();
  const testing::GobStreamParts parts = testing::SplitGobStream(stream_);
  Write(fd, parts.definitions);
  std::atomic<bool> stop{false};
  std::thread sniffer([&] {
    while (!stop) {
      if (::send(fd, parts.values[0].data(), parts.values[0].size(), MSG_NOSIGNAL) <= 0) break;
      std::this_thread::sleep_for(2ms);
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return ReceivedCount() > 0; }, 20s)) << agent->Err();
  Stop(*agent);
  stop = true;
  sniffer.join();
  ::close(fd);
  // Every summary counts what reached the API.
  const std::string err = agent->Err();
  size_t summed = 0;
  for (size_t pos = err.find("sent "); pos != std::string::npos; pos = err.find("sent ", pos + 1)) {
    if (err.compare(pos, 5, "sent ") == 0 && std::isdigit(static_cast<unsigned char>(err[pos + 5]))) {
      summed += std::stoul(err.substr(pos + 5));
    }
  }
  EXPECT_EQ(summed, ReceivedCount()) << err;
}

}  // namespace
}  // namespace lk::e2e
