// The real agent reaching the node and the hosted API through real proxy
// servers of the system on loopback ports: dante and microsocks (SOCKS5,
// without and with a login) and tinyproxy (HTTP). Each server's own log, or
// its absence, shows which connections it carried.
#include <netdb.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "apiclient/fake_api.h"
#include "aws/fake_ssm.h"
#include "common.h"
#include "points.h"
#include "elastic/fake_node.h"
#include "support/process.h"
#include "support/testsupport.h"
#include "support/udp_sink.h"

namespace lk::e2e {
namespace {

using namespace std::chrono_literals;
using apiclient::testing::FakeApi;
using testing::Answer;
using testing::FakeNode;
using testing::Process;

// A port that was free a moment ago: the servers below take a port number,
// not a listening socket.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), len);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

std::string Program(const std::string& name) {
  for (const char* dir : {"/usr/bin/", "/usr/sbin/"}) {
    if (access((dir + name).c_str(), X_OK) == 0) return dir + name;
  }
  return "";
}

// One proxy server process, with the URL the agent is given for it.
struct ProxyServer {
  enum class Kind { kDante, kMicrosocks, kTinyproxy };

  // Empty when the program is not installed (scripts/install-deps.sh installs them).
  static std::unique_ptr<ProxyServer> Start(Kind kind, const testing::TempDir& dir, const std::string& user = "",
                                            const std::string& password = "") {
    auto s = std::make_unique<ProxyServer>();
    s->port = FreePort();
    const std::string port = std::to_string(s->port);
    const std::string me = getpwuid(getuid())->pw_name;
    std::vector<std::string> argv;
    switch (kind) {
      case Kind::kDante:
        testing::WriteFile(dir / "danted.conf", "logoutput: stderr\ninternal: 127.0.0.1 port = " + port +
                                                    "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n"
                                                    "user.privileged: " + me + "\nuser.unprivileged: " + me +
                                                    "\nclient pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                                    "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 log: connect }\n");
        argv = {Program("danted"), "-f", dir / "danted.conf", "-N", "1"};
        s->url = "socks5://127.0.0.1:" + port;
        break;
      case Kind::kMicrosocks:
        argv = {Program("microsocks"), "-i", "127.0.0.1", "-p", port};
        if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", password});
        s->url = "socks5://" + (user.empty() ? "" : user + ":" + password + "@") + "127.0.0.1:" + port;
        break;
      case Kind::kTinyproxy:
        testing::WriteFile(dir / "tinyproxy.conf", "Port " + port +
                                                       "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n"
                                                       "LogLevel Connect\nMaxClients 20\n" +
                                                       (user.empty() ? "" : "BasicAuth " + user + " " + password + "\n"));
        argv = {Program("tinyproxy"), "-d", "-c", dir / "tinyproxy.conf"};
        s->url = "http://" + (user.empty() ? "" : user + ":" + password + "@") + "127.0.0.1:" + port;
        break;
    }
    if (argv[0].empty()) return nullptr;
    s->process = std::make_unique<Process>(argv);
    if (!WaitUntil([&] { return Accepts(s->port); }, 10s)) {
      ADD_FAILURE() << argv[0] << " did not start: " << s->process->Out() << s->process->Err();
      return nullptr;
    }
    return s;
  }

  std::string Log() const { return process->Out() + process->Err(); }
  void Stop() {
    process->Signal(SIGTERM);
    process->Wait(10s);
  }

  int port = 0;
  std::string url;
  std::unique_ptr<Process> process;
};

class ProxyE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(api_.Start());
    node_.Route("/_nodes/_local/stats", Answer{200, testing::ReadFile(StatsFile()), {}});
    ASSERT_TRUE(node_.ok());
  }

  std::unique_ptr<Process> StartAgent(std::vector<std::string> extra, std::vector<std::string> env = {}) {
    std::vector<std::string> argv = {LK_ES_METRICS_BINARY,
                                     "--host-id=7",
                                     "--api-token=e2e-token",
                                     "--api-uri=" + api_.BaseURL(),
                                     "--aggr-uri=" + sink_.address(),
                                     "--log-type=stderr",
                                     "--log-level=6",
                                     "--fetch-config=false",
                                     "--binding=" + NodeAddr(),
                                     "--run-dir=" + dir_.path().string(),
                                     "--lock-dir=" + (dir_ / "locks")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<Process>(argv, env);
  }

  std::string NodeAddr() const { return "127.0.0.1:" + std::to_string(node_.port()); }

  bool PointsFlow() { return NodePointsArrived(sink_); }

  void Stop(Process& agent) {
    agent.Signal(SIGTERM);
    EXPECT_EQ(agent.Wait(20s), 0) << agent.Err();
  }

  FakeApi api_;
  FakeNode node_;
  testing::TempDir dir_;
  testing::UdpSink sink_;
};

// The node's statistics and the API's check-ins travel through each proxy;
// once the proxy is gone, the agent's dials name it.
TEST_F(ProxyE2E, TheNodeAndTheAPIThroughEachProxy) {
  const struct {
    const char* name;
    ProxyServer::Kind kind;
    std::string user, password;
    bool logsDestinations;  // the server's log names the node and the API
  } cases[] = {
      {"dante, SOCKS5", ProxyServer::Kind::kDante, "", "", true},
      {"microsocks, SOCKS5 with a login", ProxyServer::Kind::kMicrosocks, "lk", "pr0xy-pw", false},
      {"tinyproxy, HTTP", ProxyServer::Kind::kTinyproxy, "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    auto proxy = ProxyServer::Start(c.kind, dir, c.user, c.password);
    if (!proxy) {
      ADD_FAILURE() << "proxy server not installed; scripts/install-deps.sh installs it";
      continue;
    }
    sink_.Drain();
    const size_t apiBefore = api_.Requests().size();
    auto agent = StartAgent({"--proxy-uri=" + proxy->url});
    EXPECT_TRUE(WaitUntil([&] { return PointsFlow(); }, 30s)) << agent->Err();
    EXPECT_TRUE(WaitUntil([&] { return api_.Requests().size() > apiBefore; }, 30s)) << agent->Err();
    if (c.logsDestinations) {
      // The servers log a connection as they get round to it.
      for (const int port : {node_.port(), api_.port()}) {
        EXPECT_TRUE(WaitUntil([&] { return Contains(proxy->Log(), std::to_string(port)); }, 10s)) << proxy->Log();
      }
    }
    proxy->Stop();
    EXPECT_TRUE(agent->WaitForErr("dial tcp 127.0.0.1:" + std::to_string(proxy->port) +
                                      ": connect: connection refused",
                                  30s))
        << agent->Err();
    if (!c.password.empty()) {
      EXPECT_FALSE(Contains(agent->Err(), c.password)) << agent->Err();
    }
    Stop(*agent);
  }
}

TEST_F(ProxyE2E, ASocksLoginTheProxyRejectsEndsTheSearch) {
  testing::TempDir dir;
  auto proxy = ProxyServer::Start(ProxyServer::Kind::kMicrosocks, dir, "lk", "right-pw");
  ASSERT_TRUE(proxy) << "microsocks not installed; scripts/install-deps.sh installs it";
  auto agent = StartAgent({"--proxy-uri=socks5://lk:wrong-pw@127.0.0.1:" + std::to_string(proxy->port)});
  EXPECT_EQ(agent->Wait(60s), 2) << agent->Err();
  EXPECT_TRUE(Contains(agent->Err(), "proxy: SOCKS5 proxy at 127.0.0.1:" + std::to_string(proxy->port) +
                                         " rejected username/password"))
      << agent->Err();
  EXPECT_FALSE(Contains(agent->Err(), "wrong-pw")) << agent->Err();
}

// "auto" takes the SOCKS5 proxy from the environment; NO_PROXY sends the
// listed hosts around it.
TEST_F(ProxyE2E, AutoTakesTheSocksProxyAndNoProxyFromTheEnvironment) {
  for (const bool bypass : {false, true}) {
    SCOPED_TRACE(bypass ? "NO_PROXY=127.0.0.0/8" : "no NO_PROXY");
    testing::TempDir dir;
    auto proxy = ProxyServer::Start(ProxyServer::Kind::kDante, dir);
    ASSERT_TRUE(proxy) << "dante-server not installed; scripts/install-deps.sh installs it";
    std::vector<std::string> env = {"SOCKS_SERVER=127.0.0.1:" + std::to_string(proxy->port)};
    if (bypass) env.push_back("NO_PROXY=localhost, 127.0.0.0/8");
    sink_.Drain();
    auto agent = StartAgent({"--proxy-uri=auto"}, env);
    EXPECT_TRUE(WaitUntil([&] { return PointsFlow(); }, 30s)) << agent->Err();
    Stop(*agent);
    proxy->Stop();
    EXPECT_EQ(Contains(proxy->Log(), NodeAddr().replace(9, 1, ".")), !bypass) << proxy->Log();
  }
}

// This machine's name when it resolves to a loopback address (as /etc/hosts
// makes it do on most systems); empty otherwise. Requests to a loopback
// address or "localhost" never take a proxy from the environment, requests to
// a name do.
std::pair<std::string, std::string> LoopbackHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &res) != 0) return {};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(res);
  if (std::string(text).rfind("127.", 0) != 0 || std::string(name) == "localhost") return {};
  return {name, text};
}

// The parameter store is read before the proxy option applies; its client
// takes HTTP(S) proxies from the environment.
TEST_F(ProxyE2E, TheParameterStoreThroughTheEnvironmentsHttpProxy) {
  const auto [host, address] = LoopbackHostName();
  if (host.empty()) GTEST_SKIP() << "this machine's name does not resolve to a loopback address";
  const aws::Credentials creds{"AKIDPROXYTEST", "proxy-e2e-secret-key", ""};
  aws::testing::FakeSsm ssm({creds, "eu-central-1", 2, address});
  ssm.Put("/p/top-table-limit", "33");
  testing::TempDir dir, home;
  auto proxy = ProxyServer::Start(ProxyServer::Kind::kTinyproxy, dir);
  ASSERT_TRUE(proxy) << "tinyproxy not installed; scripts/install-deps.sh installs it";
  auto agent = StartAgent({"--parameter-store-prefix=/p"},
                          {"HTTP_PROXY=" + proxy->url, "HOME=" + home.path().string(), "AWS_REGION=eu-central-1",
                           "AWS_EC2_METADATA_DISABLED=true", "AWS_ENDPOINT_URL_SSM=" + ssm.URL(host),
                           "AWS_ACCESS_KEY_ID=" + creds.AccessKeyId, "AWS_SECRET_ACCESS_KEY=" + creds.SecretAccessKey});
  EXPECT_TRUE(WaitUntil([&] { return PointsFlow(); }, 30s)) << agent->Err();
  const auto calls = ssm.Calls();
  ASSERT_FALSE(calls.empty()) << agent->Err();
  EXPECT_EQ(calls[0].path, "/p/");
  EXPECT_EQ(calls[0].signatureProblem, "");
  EXPECT_TRUE(Contains(proxy->Log(), "POST " + ssm.URL(host) + "/")) << proxy->Log();
  Stop(*agent);
}

// A password in a URL is a secret: through an HTTP proxy that wants a login,
// with a gateway URL that holds one, the node's points and the API's requests
// flow, while the configuration report and the log show both passwords as
// "xxxxx".
TEST_F(ProxyE2E, URLPasswordsStayOutOfTheReportAndTheLog) {
  testing::TempDir dir;
  auto proxy = ProxyServer::Start(ProxyServer::Kind::kTinyproxy, dir, "lk", "pr0xy-s3cret");
  ASSERT_TRUE(proxy) << "tinyproxy not installed; scripts/install-deps.sh installs it";
  const std::string gateway = "https://gw:gw-s3cret@127.0.0.1:1/sg";
  auto agent = StartAgent({"--proxy-uri=" + proxy->url, "--fetch-config=true", "--security-gateway=" + gateway});
  EXPECT_TRUE(WaitUntil([&] { return PointsFlow(); }, 30s)) << agent->Err();
  const auto report = api_.WaitForRequest("/api/v2/hosts/7/agents/lk-es-metrics/config/current", 20s);
  ASSERT_TRUE(report) << agent->Err();
  EXPECT_TRUE(Contains(report->body, R"("proxy-uri":{"value":"http://lk:xxxxx@127.0.0.1:)" +
                                         std::to_string(proxy->port) + R"(","source":"cmdline"})"))
      << report->body;
  EXPECT_TRUE(Contains(report->body, R"("security-gateway":{"value":"https://gw:xxxxx@127.0.0.1:1/sg")"))
      << report->body;
  EXPECT_TRUE(agent->WaitForErr("Sample text will be sent to Security Gateway at https://gw:xxxxx@127.0.0.1:1/sg",
                                10s))
      << agent->Err();
  // The proxy carried the node's and the API's connections.
  for (const int port : {node_.port(), api_.port()}) {
    EXPECT_TRUE(WaitUntil([&] { return Contains(proxy->Log(), std::to_string(port)); }, 10s)) << proxy->Log();
  }
  Stop(*agent);
  for (const char* secret : {"pr0xy-s3cret", "gw-s3cret"}) {
    EXPECT_FALSE(Contains(agent->Err(), secret)) << agent->Err();
    for (const auto& r : api_.Requests()) EXPECT_FALSE(Contains(r.body, secret)) << r.path << ": " << r.body;
  }
}

}  // namespace
}  // namespace lk::e2e
