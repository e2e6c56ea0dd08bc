// The real agent binary finding its node: ports from the binding, logins
// from the credentials file and the fake hosted API, TLS, the fatal exit
// without fetch-config, a stop during a retry pause, and bad input on every
// source. No password may show in clear in any log line or API request.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "apiclient/fake_api.h"
#include "core/json/writer.h"
#include "elastic/fake_node.h"
#include "common.h"
#include "points.h"
#include "support/process.h"
#include "support/testsupport.h"
#include "support/tls_cert.h"
#include "support/udp_sink.h"

namespace lk::e2e {
namespace {

using namespace std::chrono_literals;
using apiclient::testing::ApiReply;
using apiclient::testing::ApiRequest;
using apiclient::testing::FakeApi;
using testing::Answer;
using testing::FakeNode;
using testing::Process;

constexpr char kUser[] = "monitor";
constexpr char kPassword[] = "pw-Kx93!vQ";

class ConnectE2E : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(api_.Start()); }

  // A node on a free port serving the recorded statistics; with a login
  // when `auth`, over TLS when `tls`.
  std::unique_ptr<FakeNode> StartNode(bool auth, bool tls = false) {
    auto node = std::make_unique<FakeNode>(FakeNode::Options{.tls = tls});
    EXPECT_TRUE(node->ok());
    node->Route("/_nodes/_local/stats", Answer{200, testing::ReadFile(StatsFile()), {}});
    if (auth) node->RequireAuth(kUser, kPassword);
    return node;
  }

  std::string Binding(const FakeNode& node) const { return "127.0.0.1:" + std::to_string(node.port()); }

  std::string WriteCreds(const std::string& json) {
    const auto path = dir_.path() / "creds.json";
    testing::WriteFile(path, json);
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return path.string();
  }

  // The agent against the fake API, sending to the test's UDP sink, logging
  // every level to standard error.
  std::unique_ptr<Process> StartAgent(std::vector<std::string> extra) {
    std::vector<std::string> argv = {LK_ES_METRICS_BINARY,
                                     "--host-id=7",
                                     "--api-token=e2e-token",
                                     "--api-uri=" + api_.BaseURL(),
                                     "--aggr-uri=" + sink_.address(),
                                     "--log-type=stderr",
                                     "--log-level=6",
                                     "--run-dir=" + dir_.path().string(),
                                     "--lock-dir=" + (dir_ / "locks")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<Process>(argv);
  }

  bool PointsFlow() { return NodePointsArrived(sink_); }

  // Stops the agent and checks the clean stop.
  void Stop(Process& agent) {
    agent.Signal(SIGTERM);
    EXPECT_EQ(agent.Wait(20s), 0);
    EXPECT_TRUE(Contains(agent.Err(), "exiting on terminated [event:sent] [extra:clean]\n")) << agent.Err();
  }

  // The password shows in no output of the agent and in no request it made.
  void ExpectPasswordHidden(const Process& agent) {
    EXPECT_FALSE(Contains(agent.Out() + agent.Err(), kPassword)) << agent.Err();
    for (const ApiRequest& r : api_.Requests()) {
      EXPECT_FALSE(Contains(r.body + r.query, kPassword)) << r.method << " " << r.path << ": " << r.body;
    }
  }

  std::vector<ApiRequest> Requests(const std::string& path) const { return api_.Requests(path); }

  FakeApi api_;
  testing::TempDir dir_;
  testing::UdpSink sink_;
};

TEST_F(ConnectE2E, ANodeOnTheBindingsPortIsFoundThroughTheVariations) {
  const auto node = StartNode(false);
  auto agent = StartAgent({"--fetch-config=false", "--binding=" + Binding(*node)});
  ASSERT_TRUE(agent->WaitForErr("authenticated with creds", 20s)) << agent->Err();
  // The defaults' port 9200 comes first and is refused; the binding's port is the next variation.
  EXPECT_TRUE(Contains(agent->Err(), "(variation 1) authenticated with creds :***@" + Binding(*node) + "/"))
      << agent->Err();
  EXPECT_TRUE(WaitUntil([&] { return PointsFlow(); }, 20s)) << agent->Err();
  Stop(*agent);
}

TEST_F(ConnectE2E, LoginsFromTheFileAndTheAPI) {
  const auto node = StartNode(true);
  const std::string bind = Binding(*node);
  const std::string port = std::to_string(node->port());
  ApiReply apiCreds;
  apiCreds.body = R"({"host":"127.0.0.1","port":")" + port + R"(","user":")" + kUser + R"("})";
  apiCreds.header = {{"X-Lk-Meta-Credential-Type", "api"}};
  const struct {
    const char* name;
    std::string creds;      // the credentials file
    bool fetchConfig;       // the API answers with `apiCreds`
    std::string notes;      // the sources line
  } cases[] = {
      {"flat file", R"({"user":"monitor","pass":")" + std::string(kPassword) + R"("})", false,
       "credentials sources: [file] 1 credentials, [file] binding " + bind + " matches (pass,user)"},
      {"host:port entry picked by the binding",
       R"({"127.0.0.1:1":{"user":"x","pass":"y"},")" + bind + R"(":{"user":"monitor","pass":")" + kPassword + R"("}})",
       false, "credentials sources: [file] 2 credentials, [file] binding " + bind + " matches (pass,user)"},
      {"API credentials merged with the file entry they name",
       R"({")" + bind + R"(":{"pass":")" + kPassword + R"("}})", true,
       "credentials sources: [file] 1 credentials, [api] api (host,port,user), [file] API " + bind + " matches (pass)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api_.ClearRequests();
    api_.SetReply("/api/v2/hosts/7/credentials", apiCreds);
    auto agent = StartAgent({"--fetch-config=" + std::string(c.fetchConfig ? "true" : "false"),
                             "--binding=" + (c.fetchConfig ? "" : bind), "--credentials-file=" + WriteCreds(c.creds)});
    ASSERT_TRUE(agent->WaitForErr("authenticated with creds monitor:****@" + bind + "/", 20s)) << agent->Err();
    EXPECT_TRUE(Contains(agent->Err(), c.notes)) << agent->Err();
    EXPECT_TRUE(WaitUntil([&] { return PointsFlow(); }, 20s)) << agent->Err();
    if (c.fetchConfig) {
      const auto fetched = Requests("/api/v2/hosts/7/credentials");
      ASSERT_FALSE(fetched.empty());
      EXPECT_EQ(fetched[0].query, "type=es");
    }
    Stop(*agent);
    ExpectPasswordHidden(*agent);
  }
}

TEST_F(ConnectE2E, WithoutCredentialsAndFetchConfigTheAgentEndsWithStatus2) {
  const auto node = StartNode(true);
  auto agent = StartAgent({"--fetch-config=false", "--binding=" + Binding(*node)});
  EXPECT_EQ(agent->Wait(30s), 2) << agent->Err();
  // The first, most likely candidate's error is the one reported.
  EXPECT_TRUE(Contains(agent->Err(), "[FATAL] pid[" + std::to_string(agent->pid()) +
                                         "] cannot connect to db @ {:***@127.0.0.1:9200/} + {" + Binding(*node) +
                                         "} : Get \"http://127.0.0.1:9200/\": dial tcp 127.0.0.1:9200: connect: "
                                         "connection refused\n"))
      << agent->Err();
  // The node's refusal of every login was tried and logged, not taken for a connection.
  EXPECT_TRUE(Contains(agent->Err(), "failed for :***@" + Binding(*node) + "/ with lk::Error: elastic: Error 401"))
      << agent->Err();
}

TEST_F(ConnectE2E, WithoutCredentialsTheFeatureAsksForSetUp) {
  const auto node = StartNode(true);
  ApiReply wrong;
  wrong.body = R"({"host":"127.0.0.1","port":")" + std::to_string(node->port()) +
               R"(","user":"monitor","pass":"not-the-password"})";
  wrong.header = {{"X-Lk-Meta-Credential-Type", "api"}};
  const struct {
    const char* name;
    std::optional<ApiReply> creds;  // none: the API has no credentials
    std::string assert;             // the failure assert's message; empty: none yet
  } cases[] = {
      // Before 300 seconds of uptime a search with the defaults alone posts no assert.
      {"no credentials anywhere", std::nullopt, ""},
      {"wrong API credentials", wrong,
       "Could not connect to database using provided api credentials: elastic: Error 401 (Unauthorized): "
       "missing authentication credentials for REST request [/]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api_.ClearRequests();
    api_.SetReply("/api/v2/hosts/7/credentials", c.creds.value_or(ApiReply{}));
    auto agent = StartAgent({"--binding=" + Binding(*node)});
    const std::string features = "/api/v2/hosts/7/agents/lk-es-metrics/features";
    const auto setupRequired = [&] {
      for (const ApiRequest& r : Requests(features)) {
        if (Contains(r.body, "DB Connection") && Contains(r.body, "SetupRequired")) return true;
      }
      return false;
    };
    EXPECT_TRUE(WaitUntil(setupRequired, 20s)) << agent->Err();
    const auto asserts = Requests("/api/v2/asserts/asserts");
    if (c.assert.empty()) {
      EXPECT_TRUE(asserts.empty()) << asserts.front().body;
    } else {
      ASSERT_FALSE(asserts.empty()) << agent->Err();
      EXPECT_TRUE(Contains(asserts[0].body, R"("condition":"agent.db.connection")")) << asserts[0].body;
      EXPECT_TRUE(Contains(asserts[0].body, c.assert)) << asserts[0].body << agent->Err();
    }
    Stop(*agent);
    ExpectPasswordHidden(*agent);
  }
}

TEST_F(ConnectE2E, ATLSNodeWithASelfSignedCertificate) {
  const auto node = StartNode(true, true);
  const std::string creds =
      R"({"user":"monitor","pass":")" + std::string(kPassword) + R"(","sslEnabled":"true"})";
  auto agent =
      StartAgent({"--fetch-config=false", "--binding=" + Binding(*node), "--credentials-file=" + WriteCreds(creds)});
  ASSERT_TRUE(agent->WaitForErr("authenticated with creds monitor:****@" + Binding(*node) + "/", 20s))
      << agent->Err();
  EXPECT_TRUE(Contains(agent->Err(), "connected to Elasticsearch 6.8.23\n"));
  EXPECT_TRUE(WaitUntil([&] { return PointsFlow(); }, 20s)) << agent->Err();
  Stop(*agent);
  ExpectPasswordHidden(*agent);
}

// A login without an address is meant for the default one: the README's
// flat credentials file, or hosted-API credentials without host and port,
// reach a secured node on 127.0.0.1:9200.
TEST_F(ConnectE2E, ALoginWithoutAnAddressIsForTheDefaultAddress) {
  FakeNode node(FakeNode::Options{.port = 9200});
  if (!node.ok()) GTEST_SKIP() << "port 9200 is taken by another program on this machine";
  node.Route("/_nodes/_local/stats", Answer{200, testing::ReadFile(StatsFile()), {}});
  node.RequireAuth(kUser, kPassword);
  const std::string login = R"({"user":"monitor","pass":")" + std::string(kPassword) + R"("})";
  {
    SCOPED_TRACE("flat credentials file");
    auto agent = StartAgent({"--fetch-config=false", "--credentials-file=" + WriteCreds(login)});
    ASSERT_TRUE(agent->WaitForErr("] authenticated with creds monitor:****@127.0.0.1:9200/", 20s)) << agent->Err();
    EXPECT_TRUE(WaitUntil([&] { return PointsFlow(); }, 20s)) << agent->Err();
    Stop(*agent);
    ExpectPasswordHidden(*agent);
  }
  {
    SCOPED_TRACE("hosted-API credentials");
    api_.ClearRequests();
    ApiReply apiCreds;
    apiCreds.body = login;
    apiCreds.header = {{"X-Lk-Meta-Credential-Type", "api"}};
    api_.SetReply("/api/v2/hosts/7/credentials", apiCreds);
    sink_.Drain();
    auto agent = StartAgent({});
    ASSERT_TRUE(agent->WaitForErr("] authenticated with creds monitor:****@127.0.0.1:9200/", 20s)) << agent->Err();
    EXPECT_TRUE(WaitUntil([&] { return PointsFlow(); }, 20s)) << agent->Err();
    const auto connected = [&] {
      for (const ApiRequest& r : Requests("/api/v2/asserts/asserts")) {
        if (Contains(r.body, R"("passed":true)") && Contains(r.body, "Connected to the database successfully.")) {
          return true;
        }
      }
      return false;
    };
    EXPECT_TRUE(WaitUntil(connected, 10s)) << agent->Err();
    Stop(*agent);
    ExpectPasswordHidden(*agent);
  }
}

// Elasticsearch 8 as it sets itself up: TLS with a certificate from the
// node's own CA, and an API key as the monitoring login. With the key in
// either form, "sslEnabled" and "sslCA" the points flow; "sslEnabled" alone
// connects without checks; another CA fails the candidate with the
// certificate problem. The key shows nowhere.
TEST_F(ConnectE2E, ATLSNodeWithItsOwnCAAndAnAPIKey) {
  const testing::TempDir certs, otherCerts;
  const auto ca = testing::MakeSelfSignedCert(certs.path(), {"Elasticsearch security auto-configuration HTTP CA"});
  const auto leaf = testing::MakeSignedCert(certs.path(), ca, {"127.0.0.1", "localhost"});
  const auto otherCa = testing::MakeSelfSignedCert(otherCerts.path(), {"another CA"});
  FakeNode node(FakeNode::Options{.tls = true, .certFile = leaf.certFile, .keyFile = leaf.keyFile});
  ASSERT_TRUE(node.ok());
  node.Route("/_nodes/_local/stats", Answer{200, testing::ReadFile(StatsFile()), {}});
  const std::string secret = "ui2lp2axTNmsyakw9tvNnw";
  const std::string idKey = "VuaCfGcBCdbkQm-e5aOx:" + secret;
  const std::string encoded = json::Base64(idKey);
  node.RequireAuthorization("ApiKey " + encoded);

  const struct {
    const char* name;
    std::string creds;
    bool connects;
  } cases[] = {
      {"encoded key, the node's CA",
       R"({"apiKey":")" + encoded + R"(","sslEnabled":"true","sslCA":")" + ca.certFile + R"("})", true},
      {"id:key, the node's CA", R"({"apiKey":")" + idKey + R"(","sslEnabled":"true","sslCA":")" + ca.certFile + R"("})",
       true},
      {"sslEnabled alone", R"({"apiKey":")" + encoded + R"(","sslEnabled":"true"})", true},
      {"another CA", R"({"apiKey":")" + encoded + R"(","sslEnabled":"true","sslCA":")" + otherCa.certFile + R"("})",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink_.Drain();
    auto agent = StartAgent(
        {"--fetch-config=false", "--binding=" + Binding(node), "--credentials-file=" + WriteCreds(c.creds)});
    if (c.connects) {
      ASSERT_TRUE(agent->WaitForErr("authenticated with creds :***@" + Binding(node) + "/ (apiKey ****)", 20s))
          << agent->Err();
      EXPECT_TRUE(WaitUntil([&] { return PointsFlow(); }, 20s)) << agent->Err();
      Stop(*agent);
    } else {
      EXPECT_EQ(agent->Wait(30s), 2) << agent->Err();
      EXPECT_TRUE(Contains(agent->Err(), "cannot connect to db @ {:***@127.0.0.1:9200/ (apiKey ****)} + {" +
                                             Binding(node) + "} : Get \"https://" + Binding(node) + "/\": SSL "))
          << agent->Err();
      EXPECT_TRUE(Contains(agent->Err(), "SSL certificate problem")) << agent->Err();
    }
    for (const std::string& hidden : {secret, encoded}) {
      EXPECT_FALSE(Contains(agent->Out() + agent->Err(), hidden)) << agent->Err();
      for (const ApiRequest& r : api_.Requests()) EXPECT_FALSE(Contains(r.body + r.query, hidden)) << r.body;
    }
  }
}

TEST_F(ConnectE2E, AStopDuringARetryPauseEndsTheAgentCleanly) {
  // No node anywhere: the search fails and pauses 5 seconds, then 10, before
  // it asks the API again.
  auto agent = StartAgent({"--binding=127.0.0.1:1"});
  const std::string creds = "/api/v2/hosts/7/credentials";
  ASSERT_TRUE(WaitUntil([&] { return Requests(creds).size() == 2; }, 20s)) << agent->Err();
  // The stop comes early in the 10-second pause; it is clean only when the
  // search ends within the shutdown's 5.5-second bound, so the pause must be
  // cut short.
  Stop(*agent);
  EXPECT_EQ(Requests(creds).size(), 2u);
}

TEST_F(ConnectE2E, BadInputIsReportedAndTheSearchGoesOn) {
  const auto node = StartNode(false);
  const std::string bind = Binding(*node);
  const struct {
    const char* name;
    std::string creds;  // the credentials file; empty: none
    std::optional<std::string> apiCreds;  // with fetch-config; the body of the API's answer
    std::string binding;
    std::string line;  // in the log
  } cases[] = {
      {"file not JSON", "user=monitor", std::nullopt, bind,
       "credentials sources: [file] invalid json (does not start with '{')"},
      {"file with a number", R"({"user":"monitor","pass":7})", std::nullopt, bind,
       "credentials sources: [file] member \"pass\": "},
      {"member that is not host:port", R"({"nohost":{"user":"monitor"}})", std::nullopt, bind,
       "credentials sources: [file] invalid host:port \"nohost\""},
      {"API credentials not an object of texts", "", R"({"user":["monitor"]})", bind, "ConnectToDB: "},
      {"API credentials not JSON", "", "<html>login</html>", bind, "ConnectToDB: "},
      {"binding with junk pieces", R"({"*:1":{"user":"x"}})", std::nullopt, "junk,:," + bind + ",x:y",
       "invalid binding \"junk\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--binding=" + c.binding};
    if (!c.creds.empty()) args.push_back("--credentials-file=" + WriteCreds(c.creds));
    if (c.apiCreds) {
      ApiReply reply;
      reply.body = *c.apiCreds;
      api_.SetReply("/api/v2/hosts/7/credentials", reply);
    } else {
      args.push_back("--fetch-config=false");
    }
    auto agent = StartAgent(args);
    ASSERT_TRUE(agent->WaitForErr("authenticated with creds", 20s)) << agent->Err();
    EXPECT_TRUE(Contains(agent->Err(), c.line)) << agent->Err();
    Stop(*agent);
  }
}

TEST_F(ConnectE2E, PingAnswersThatAreNoNode) {
  const struct {
    const char* name;
    Answer banner;
    std::string error;  // in the fatal line
  } cases[] = {
      {"garbage", Answer{200, "\x01\x02garbage", {}}, "invalid character '\\x01' looking for beginning of value"},
      {"an HTML page", Answer{200, "<html><body>It works!</body></html>", {{"Content-Type", "text/html"}}},
       "invalid character '<' looking for beginning of value"},
      {"nothing", Answer{200, "", {}}, "EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNode node;
    node.Route("/", c.banner);
    auto agent = StartAgent({"--fetch-config=false", "--binding=" + Binding(node)});
    EXPECT_EQ(agent->Wait(30s), 2) << agent->Err();
    EXPECT_TRUE(Contains(agent->Err(), "(variation 1) failed for :***@" + Binding(node) + "/ with ")) << agent->Err();
    EXPECT_TRUE(Contains(agent->Err(), c.error)) << agent->Err();
  }
}

}  // namespace
}  // namespace lk::e2e
