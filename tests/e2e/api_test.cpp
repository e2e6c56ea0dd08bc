// The real agent binary against the fake node, the receiver and a fake hosted
// API: start-up reports, check-ins, self-metrics, and the shutdown event.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "apiclient/fake_api.h"
#include "common.h"
#include "support/process.h"
#include "support/testsupport.h"

namespace lk::e2e {
namespace {

using namespace std::chrono_literals;
using apiclient::testing::ApiReply;
using apiclient::testing::ApiRequest;
using apiclient::testing::FakeApi;
using testing::Process;

// Runs one agent per test between a fake node and a fake hosted API, both up before the agent
// starts. The node's port 9200 is fixed, so two of these tests cannot run side by side on one
// machine.
class AgentApiE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(api_.Start());
    node_ = std::make_unique<Process>(std::vector<std::string>{LK_FAKE_ES_BINARY, "--listen=127.0.0.1:9200",
                                                               "--stats=" + StatsFile()});
    // Waiting for the node's own line keeps the agent's first connection from racing the listener.
    ASSERT_TRUE(node_->WaitForOut("listening on", 10s)) << node_->Err();
    // The receiver binds its Unix socket inside this folder, so the folder has to exist first.
    std::filesystem::create_directories(dir_.path() / "lk-aggregator");
  }

  // Unless `extra` holds --fetch-config=false, the agent asks the fake API for its configuration
  // before anything else here. Replies that matter during start-up must therefore be set before
  // this call.
  std::unique_ptr<Process> StartAgent(std::vector<std::string> extra) {
    std::vector<std::string> argv = {LK_ES_METRICS_BINARY, "--host-id=7", "--api-token=e2e-token",
                                     "--api-uri=" + api_.BaseURL(), "--log-type=stderr",
                                     "--run-dir=" + dir_.path().string(), "--lock-dir=" + (dir_ / "locks")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<Process>(argv);
  }

  // The first recorded request of `method` on `path` whose body holds `text`,
  // waiting up to `limit` for it.
  std::optional<ApiRequest> WaitFor(const std::string& method, const std::string& path, const std::string& text,
                                    std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The body runs before the deadline is tested, so even a zero limit gets one look at the
    // requests.
    do {
      for (const ApiRequest& r : api_.Requests()) {
        // The path must match exactly and carries no query, which is a field of its own. An empty
        // `text` is found in every body, so it accepts the first request of that method and path.
        if (r.method == method && r.path == path && Contains(r.body, text)) return r;
      }
      std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return std::nullopt;
  }

  // Members are destroyed in reverse order, the fake API last; a test's agent is a local and goes
  // before them all.
  FakeApi api_;
  testing::TempDir dir_;
  std::unique_ptr<Process> node_;
};

TEST_F(AgentApiE2E, ReportsStartChecksInAndSendsTheShutdownEvent) {
  ApiReply cluster;
  cluster.body = R"({"cluster":5})";
  // The 5 in this reply comes back in the agent's log as "with id 5", which the test waits for
  // further down.
  api_.SetReply("/api/v2/hosts/7/cluster", cluster);
  Process receiver({LK_AGGR_RECEIVER_BINARY, "--unix=" + (dir_.path() / "lk-aggregator" / "ipc.gob").string()});
  ASSERT_TRUE(receiver.WaitForErr("listening unix", 10s)) << receiver.Err();
  auto agent = StartAgent({});

  // Start-up: configuration fetched and reported, startup event sent.
  const auto config = WaitFor("GET", "/api/v2/hosts/7/agents/lk-es-metrics/config", "", 20s);
  ASSERT_TRUE(config) << agent->Err();
  EXPECT_EQ(config->Header("Authorization"), "Bearer e2e-token");
  EXPECT_EQ(config->Header("User-Agent"), "larkspindle-go-api-client/v0.2.4");
  const auto report = WaitFor("PUT", "/api/v2/hosts/7/agents/lk-es-metrics/config/current", "", 10s);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->query, "version=1");
  EXPECT_EQ(report->Header("Content-Encoding"), "gzip");
  // The request was sent as gzip, yet plain text is found in it: the fake API records the body
  // already unpacked.
  EXPECT_TRUE(Contains(report->body, R"("api-token":{"value":"e2e-token","source":"cmdline","sensitive":true})"))
      << report->body;
  const auto startup = WaitFor("POST", "/api/v2/events", R"("type":"Agent Startup")", 10s);
  ASSERT_TRUE(startup);
  // The trailing comma ends the number, so a host such as 70 would not match.
  EXPECT_TRUE(Contains(startup->body, R"("host":7,)"));
  EXPECT_TRUE(Contains(startup->body, R"("message":"lk-es-metrics starting version 1.9.178")"));

  // The check-in loop's first tick reports every task's word.
  const auto checkin = WaitFor("POST", "/api/v2/hosts/7/agents/lk-es-metrics/checkin", R"("name":"getStatus")", 20s);
  ASSERT_TRUE(checkin) << agent->Err();
  // Start-up posts to the same path before any task runs, hence the search for getStatus above.
  // The other tasks must stand in that very same body.
  for (const char* task : {"GetApiTraffic", "GetMissedMultiticks", "sendEvents", "aggregator.SendToAggregator"}) {
    EXPECT_TRUE(Contains(checkin->body, std::string(R"("name":")") + task + "\"")) << task << ": " << checkin->body;
  }
  EXPECT_TRUE(Contains(checkin->body, R"("version":"1.9.178")"));

  // The cluster is registered, and the agent's own metrics reach the aggregator.
  ASSERT_TRUE(agent->WaitForErr("with id 5", 20s)) << agent->Err();
  // The spaces on both sides make each entry match a whole column of the receiver's lines, not the
  // beginning of a longer name.
  const std::vector<std::string> names = {
      " agents.lk_es_metrics.api.total.req_count ", " agents.lk_es_metrics.api.total.bytes_sent ",
      " agents.lk_es_metrics.api.events.bytes_sent ", " agents.lk_es_metrics.dropped_ticks "};
  const auto all_seen = [&] {
    const std::string out = receiver.Out();
    for (const std::string& name : names) {
      if (!Contains(out, name)) return false;
    }
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!all_seen() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
  // The wait above ends silently at its deadline; this loop is what fails, naming each metric that
  // is absent.
  for (const std::string& name : names) EXPECT_TRUE(Contains(receiver.Out(), name)) << name;

  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait(20s), 0);
  // The agent has already exited, so its event is on record by now and a short limit is enough.
  const auto shutdown = WaitFor("POST", "/api/v2/events", R"("type":"Agent Shutdown")", 1s);
  ASSERT_TRUE(shutdown) << agent->Err();
  // The text itself contains a parenthesis followed by a quote, which would end a plain raw string
  // early, hence the x delimiter.
  EXPECT_TRUE(Contains(shutdown->body, R"x("message":"lk-es-metrics 1.9.178 stopped: signal received (terminated)")x"))
      << shutdown->body;
  EXPECT_TRUE(Contains(agent->Err(), "lk-es-metrics version 1.9.178 exiting on terminated [event:sent] [extra:clean]\n"))
      << agent->Err();
  receiver.Signal(SIGTERM);
  receiver.Wait(10s);
}

TEST_F(AgentApiE2E, ProfilingUploadsCpuProfilesUntilTheStop) {
  auto agent = StartAgent({"--fetch-config=false", "--profiling=cpu/1s"});
  ASSERT_TRUE(agent->WaitForErr("] will send cpu profile every 1s\n", 20s)) << agent->Err();
  const auto upload = WaitFor("POST", "/api/v2/hosts/7/agents/lk-es-metrics/profiles/cpu", "", 20s);
  ASSERT_TRUE(upload) << agent->Err();
  EXPECT_TRUE(upload->body.starts_with("\"")) << "the profile travels as a base64 JSON string";
  // The upload can be on record before the agent logs its success, so this line is waited for, not
  // just looked up.
  EXPECT_TRUE(agent->WaitForErr("] sent cpu profile\n", 10s)) << agent->Err();
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait(20s), 0);
  EXPECT_TRUE(Contains(agent->Err(), "exiting on terminated [event:sent] [extra:clean]\n")) << agent->Err();
}

TEST_F(AgentApiE2E, StopDuringStartUpIsClean) {
  ApiReply slow;
  // The delay holds start-up inside the check-in long enough for the signal to land there. One
  // second is also well within the 5.5-second shutdown bound, so the event still goes out and the
  // stop counts as clean.
  slow.delay = 1s;
  api_.SetReply("/api/v2/hosts/7/agents/lk-es-metrics/checkin", slow);
  auto agent = StartAgent({"--fetch-config=false"});
  // The stop arrives while start-up waits on its first check-in, before any task runs.
  ASSERT_TRUE(api_.WaitForRequest("/api/v2/hosts/7/agents/lk-es-metrics/checkin", 20s)) << agent->Err();
  agent->Signal(SIGTERM);
  EXPECT_EQ(agent->Wait(20s), 0);
  EXPECT_TRUE(Contains(agent->Err(), "exiting on terminated [event:sent] [extra:clean]\n")) << agent->Err();
}

TEST_F(AgentApiE2E, StopWhileFetchingTheConfigurationEndsAtOnce) {
  ApiReply hang;
  hang.hang = true;
  api_.SetReply("/api/v2/hosts/7/agents/lk-es-metrics/config", hang);
  auto agent = StartAgent({});
  ASSERT_TRUE(api_.WaitForRequest("/api/v2/hosts/7/agents/lk-es-metrics/config", 20s)) << agent->Err();
  agent->Signal(SIGTERM);
  // The fetch would wait 60 seconds for an answer; the stop does not wait for it.
  EXPECT_EQ(agent->Wait(20s), 0);
  // A stop this early has its own closing line, without the event and extra marks of a normal
  // exit.
  EXPECT_TRUE(Contains(agent->Err(), "] lk-es-metrics version 1.9.178 exiting on terminated: start-up interrupted\n"))
      << agent->Err();
  // Neither a startup nor a shutdown event may appear, as both would be posted to this path.
  for (const ApiRequest& r : api_.Requests()) EXPECT_NE(r.path, "/api/v2/events") << "no event is sent";
  api_.Stop();
}

TEST_F(AgentApiE2E, StopIsBoundedWhenTheApiNeverAnswers) {
  ApiReply hang;
  hang.hang = true;
  // As the default reply, the hang also covers the events path, so the shutdown event gets no
  // answer either and the exit line reads event:timeout. Status 0 is expected all the same.
  api_.SetDefaultReply(hang);
  auto agent = StartAgent({"--fetch-config=false"});
  // Start-up now waits on its first check-in, which never gets an answer.
  ASSERT_TRUE(api_.WaitForRequest("/api/v2/hosts/7/agents/lk-es-metrics/checkin", 20s)) << agent->Err();
  agent->Signal(SIGTERM);
  // The stop is bounded by the 5.5-second shutdown timer; the wait guards against a hang.
  EXPECT_EQ(agent->Wait(20s), 0);
  EXPECT_TRUE(Contains(agent->Err(), "lk-es-metrics version 1.9.178 exiting on terminated [event:timeout]"))
      << agent->Err();
  api_.Stop();
}

}  // namespace
}  // namespace lk::e2e
