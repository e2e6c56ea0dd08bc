#include "es_metrics/driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "elastic/fake_node.h"
#include "elastic/nodes_stats_service.h"
#include "elastic/nodestats/nodes_stats.h"
#include "core/json/writer.h"
#include "log/capture.h"
#include "support/testsupport.h"
#include "support/tls_cert.h"

namespace lk::es_metrics {
namespace {

using lk::testing::Answer;
using lk::testing::FakeNode;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;

class DriverTest : public log::testing::LogTest {
 protected:
  ConnParams Params(const FakeNode& node, const std::string& user = "", const std::string& pass = "") {
    return {{"host", "127.0.0.1"}, {"port", std::to_string(node.port())}, {"user", user}, {"pass", pass}};
  }

  // The texts of the lines captured so far at `level`, without header and pid.
  std::vector<std::string> Texts(log::LogLevel level) {
    for (auto& c : Lines()) seen_.push_back(std::move(c));
    std::vector<std::string> out;
    for (const auto& c : seen_) {
      if (c.level != level) continue;
      const std::string prefix = log::testing::kHeader + "[" + log::String(level) + "] " + log::testing::Pid();
      out.push_back(c.line.starts_with(prefix) ? c.line.substr(prefix.size()) : c.line);
    }
    return out;
  }

  FakeNode node_;
  std::vector<log::testing::Captured> seen_;
};

TEST_F(DriverTest, HostTypeAndUser) {
  driver d;
  EXPECT_EQ(d.HostType(), "es");
  ConnParams out;
  ASSERT_FALSE(d.SetupUser({{"user", "root"}, {"root", "true"}}, "", out));
  EXPECT_EQ(out, (ConnParams{{"user", "root"}, {"root", "true"}}));
}

// The variations reach the node: the first candidate has no login, the
// node wants the user "elastic" (no password), which the second brings. The
// error is the first candidate's; the password never shows.
TEST_F(DriverTest, TryConnectingGoesOnAfterARefusedLogin) {
  node_.RequireAuth("elastic", "");
  driver d(2s);
  ConnParams params = {{"host", "127.0.0.1"}, {"port", std::to_string(node_.port())}, {"db", "x"}};
  const metricagent::Attempt a = d.TryConnecting(params, "");
  EXPECT_EQ(params.at("db"), "");
  ASSERT_TRUE(a.handle);
  EXPECT_EQ(metricagent::HandleAs<elastic::Client>(a.handle)->GetBasicAuth().username, "elastic");
  EXPECT_EQ(a.params.at("user"), "elastic");
  EXPECT_THAT(a.err.text(), HasSubstr("elastic: Error 401 (Unauthorized)"));
  const auto warns = Texts(log::LogLevel::Warn);
  ASSERT_FALSE(warns.empty());
  EXPECT_THAT(warns[0], HasSubstr("connection failed for :***@127.0.0.1:" + std::to_string(node_.port()) + "/"));
  EXPECT_THAT(warns[0], HasSubstr("; will try up to "));
  const auto infos = Texts(log::LogLevel::Info);
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0], "connected to Elasticsearch 6.8.23\n");
  EXPECT_THAT(infos[1], HasSubstr("authenticated with creds elastic:***@127.0.0.1:"));
}

// The variations reach the port that the binding names.
TEST_F(DriverTest, TryConnectingReachesTheBindingsPort) {
  driver d(2s);
  ConnParams params = {{"host", "127.0.0.1"}, {"port", "1"}};
  const metricagent::Attempt a = d.TryConnecting(params, "127.0.0.1:" + std::to_string(node_.port()));
  ASSERT_TRUE(a.handle);
  EXPECT_EQ(a.params.at("port"), std::to_string(node_.port()));
  EXPECT_THAT(a.err.text(), HasSubstr("connection refused"));
  const auto infos = Texts(log::LogLevel::Info);
  ASSERT_FALSE(infos.empty());
  EXPECT_THAT(infos.back(), HasSubstr("(variation 1) authenticated with creds :***@127.0.0.1:"));
}

// A refused connection prunes the later candidates on the same host and
// port (the other login), while other hosts are still tried. Nothing
// answers: no handle, the first candidate's error.
TEST_F(DriverTest, TryConnectingPrunesARefusedAddress) {
  driver d(2s);
  ConnParams params = {{"host", "127.0.0.1"}, {"port", "1"}};
  // Three hosts (127.0.0.1, ::1, localhost), each with two logins.
  const metricagent::Attempt a = d.TryConnecting(params, "0.0.0.0:1");
  EXPECT_FALSE(a.handle);
  EXPECT_THAT(a.err.text(), HasSubstr("connection refused"));
  const auto warns = Texts(log::LogLevel::Warn);
  ASSERT_GE(warns.size(), 3u);
  EXPECT_THAT(warns[0], HasSubstr("connection failed for :***@127.0.0.1:1/"));
  EXPECT_THAT(warns[0], HasSubstr("; will try up to 5 variations"));
  // (::1 may fail otherwise where IPv6 is off, and then its twin is tried.)
  for (const std::string& w : warns) {
    EXPECT_THAT(w, ::testing::Not(HasSubstr("elastic:***@127.0.0.1:1/"))) << "a pruned login was tried";
    EXPECT_THAT(w, ::testing::Not(HasSubstr("elastic:***@localhost:1/"))) << "a pruned login was tried";
  }
}

TEST_F(DriverTest, ConnectsAndLogsTheVersion) {
  std::shared_ptr<elastic::Client> client;
  ASSERT_FALSE(getDB(Params(node_, "elastic", "secret"), client, 2s));
  ASSERT_TRUE(client);
  EXPECT_EQ(client->URLs(), std::vector<std::string>{node_.URL()});
  EXPECT_EQ(client->Scheme(), "http");
  EXPECT_EQ(Texts(log::LogLevel::Info), std::vector<std::string>{"connected to Elasticsearch 6.8.23\n"});

  const auto reqs = node_.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/");
  EXPECT_EQ(reqs[0].Header("authorization"), "Basic ZWxhc3RpYzpzZWNyZXQ=");
}

TEST_F(DriverTest, NoCredentialsNoBasicAuth) {
  std::shared_ptr<elastic::Client> client;
  ASSERT_FALSE(getDB(Params(node_), client, 2s));
  EXPECT_FALSE(client->GetBasicAuth().on);
  EXPECT_EQ(node_.Requests().at(0).Header("authorization"), "");
}

// A refused login fails the candidate, so the search can go on to the next.
TEST_F(DriverTest, WrongCredentialsDoNotConnect) {
  node_.RequireAuth("elastic", "right");
  std::shared_ptr<elastic::Client> client;
  EXPECT_EQ(getDB(Params(node_, "elastic", "wrong"), client, 2s).text(),
            "elastic: Error 401 (Unauthorized): missing authentication credentials for REST request [/] "
            "[type=security_exception]");
  EXPECT_FALSE(client);
  EXPECT_TRUE(Texts(log::LogLevel::Info).empty());

  ASSERT_FALSE(getDB(Params(node_, "elastic", "right"), client, 2s));
  EXPECT_EQ(Texts(log::LogLevel::Info), std::vector<std::string>{"connected to Elasticsearch 6.8.23\n"});
}

TEST_F(DriverTest, Failures) {
  const struct {
    const char* name;
    Answer banner;
    bool hang;
    std::string want;  // part of the error text
  } cases[] = {
      {"not JSON", Answer{200, "<html>", {}}, false, "invalid character '<' looking for beginning of value"},
      {"empty body", Answer{200, "", {}}, false, "EOF"},
      {"no answer in time", Answer{200, "{}", {}}, true, "timed out"},
  };
  // Answers that come get a generous limit (sanitizer builds are slow); only
  // the node that never answers waits out a short one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNode node;
    node.Route("/", c.banner);
    if (c.hang) node.Hang("/");
    std::shared_ptr<elastic::Client> client;
    const Error err = getDB(Params(node), client, c.hang ? 100ms : 10s);
    EXPECT_THAT(err.text(), HasSubstr(c.want));
    EXPECT_FALSE(client);
  }
  std::shared_ptr<elastic::Client> client;
  EXPECT_THAT(getDB({{"host", "127.0.0.1"}, {"port", "1"}}, client, 2s).text(),
              HasSubstr("Get \"http://127.0.0.1:1/\": "));
  EXPECT_TRUE(Texts(log::LogLevel::Info).empty());
}

TEST_F(DriverTest, SchemeRule) {
  FakeNode tls(FakeNode::Options{.tls = true});
  const struct {
    const char* name;
    const FakeNode& node;
    std::string ssl;
    std::string want_scheme;  // empty: getDB fails
  } cases[] = {
      {"True is not true", node_, "True", "http"},
      {"absent", node_, "", "http"},
      {"https to a plain node fails", node_, "true", ""},
      {"self-signed certificate accepted", tls, "true", "https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnParams p = Params(c.node);
    if (!c.ssl.empty()) p["sslEnabled"] = c.ssl;
    std::shared_ptr<elastic::Client> client;
    const Error err = getDB(p, client, 2s);
    if (c.want_scheme.empty()) {
      EXPECT_THAT(err.text(), HasSubstr("Get \"https://127.0.0.1:"));
      continue;
    }
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(client->Scheme(), c.want_scheme);
    EXPECT_EQ(client->URLs().at(0), c.want_scheme + "://127.0.0.1:" + std::to_string(c.node.port()));
  }
}

// A node with a certificate from its own CA, as Elasticsearch 8 sets itself
// up: "sslCA" checks the chain and the host name against that CA only,
// "sslVerify" against the process's roots, "sslEnabled" alone checks
// nothing. A failed check names the certificate problem.
TEST_F(DriverTest, CertificateChecks) {
  const lk::testing::TempDir dir;
  const auto ca = lk::testing::MakeSelfSignedCert(dir.path(), {"node CA"});
  const lk::testing::TempDir otherDir;
  const auto otherCa = lk::testing::MakeSelfSignedCert(otherDir.path(), {"other CA"});
  const auto cert = lk::testing::MakeSignedCert(dir.path(), ca, {"127.0.0.1", "localhost"});
  const auto elsewhere = lk::testing::MakeSignedCert(dir.path(), ca, {"node.example"}, "elsewhere");
  const std::string noCert = (dir.path() / "empty.pem").string();
  lk::testing::WriteFile(noCert, "not a certificate\n");
  FakeNode node(FakeNode::Options{.tls = true, .certFile = cert.certFile, .keyFile = cert.keyFile});
  FakeNode misnamed(FakeNode::Options{.tls = true, .certFile = elsewhere.certFile, .keyFile = elsewhere.keyFile});

  const struct {
    const char* name;
    const FakeNode& node;
    ConnParams tls;
    std::string want_error;  // part of it; empty: connects over https
  } cases[] = {
      {"sslEnabled alone checks nothing", node, {{"sslEnabled", "true"}}, ""},
      {"the node's CA", node, {{"sslEnabled", "true"}, {"sslCA", ca.certFile}}, ""},
      {"sslCA alone means https", node, {{"sslCA", ca.certFile}}, ""},
      {"the CA with other certificates around it", node, {{"sslCA", (dir.path() / "bundle.pem").string()}}, ""},
      {"another CA", node, {{"sslEnabled", "true"}, {"sslCA", otherCa.certFile}}, "SSL certificate problem"},
      {"the host name is checked", misnamed, {{"sslEnabled", "true"}, {"sslCA", ca.certFile}}, "subject name"},
      {"sslVerify: the system's roots", node, {{"sslEnabled", "true"}, {"sslVerify", "true"}}, "SSL certificate problem"},
      {"no such CA file", node, {{"sslCA", noCert + ".missing"}},
       "sslCA: open " + noCert + ".missing: no such file or directory"},
      {"no certificate in the CA file", node, {{"sslCA", noCert}}, "sslCA " + noCert + ": no PEM certificate"},
  };
  lk::testing::WriteFile((dir.path() / "bundle.pem").string(), otherCa.certPem + ca.certPem);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnParams p = Params(c.node);
    p.insert(c.tls.begin(), c.tls.end());
    std::shared_ptr<elastic::Client> client;
    const Error err = getDB(p, client, 5s);
    if (!c.want_error.empty()) {
      EXPECT_THAT(err.text(), HasSubstr(c.want_error));
      EXPECT_FALSE(client);
      continue;
    }
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(client->URLs().at(0), "https://127.0.0.1:" + std::to_string(c.node.port()));
    // The collector's requests go the same way.
    elastic::NodesStatsService svc(*client);
    svc.NodeId({"_local"});
    elastic::NodesStatsResponse stats;
    const Error statsErr = svc.Do(Context{}, stats);
    EXPECT_FALSE(statsErr) << statsErr.text();
  }
}

TEST(EncodedAPIKey, IdAndKeyAreEncodedAnEncodedKeyIsKept) {
  const std::string encoded = json::Base64("VuaCfGcBCdbkQm-e5aOx:ui2lp2axTNmsyakw9tvNnw");
  EXPECT_EQ(EncodedAPIKey("VuaCfGcBCdbkQm-e5aOx:ui2lp2axTNmsyakw9tvNnw"), encoded);
  EXPECT_EQ(EncodedAPIKey(encoded), encoded);
  EXPECT_EQ(EncodedAPIKey(" " + encoded + "\n"), encoded);
}

// An API key is the whole login: the node gets "Authorization: ApiKey ..."
// in both forms, and no basic auth even beside a user and password. The
// variations try no other users, and the key shows in no line.
TEST_F(DriverTest, APIKeyLogin) {
  const std::string idKey = "VuaCfGcBCdbkQm-e5aOx:ui2lp2axTNmsyakw9tvNnw";
  const std::string encoded = json::Base64(idKey);
  node_.RequireAuthorization("ApiKey " + encoded);
  for (const std::string& key : {idKey, encoded}) {
    ConnParams p = Params(node_, "monitor", "pw");
    p["apiKey"] = key;
    std::shared_ptr<elastic::Client> client;
    ASSERT_FALSE(getDB(p, client, 5s)) << key;
    EXPECT_EQ(node_.Requests().back().Header("authorization"), "ApiKey " + encoded);
    elastic::NodesStatsService svc(*client);
    svc.NodeId({"_local"});
    elastic::NodesStatsResponse stats;
    const Error statsErr = svc.Do(Context{}, stats);
    ASSERT_FALSE(statsErr) << statsErr.text();
    EXPECT_EQ(node_.Requests().back().Header("authorization"), "ApiKey " + encoded);
  }

  // A wrong key on an address where nothing listens, then the right one:
  // only the two addresses' variations, no other logins.
  driver d(5s);
  ConnParams wrong = {{"host", "127.0.0.1"}, {"port", std::to_string(node_.port())}, {"apiKey", "bm9wZTpub3Bl"}};
  const metricagent::Attempt a = d.TryConnecting(wrong, "");
  EXPECT_FALSE(a.handle);
  EXPECT_THAT(a.err.text(), HasSubstr("Error 401"));
  ConnParams right = {{"host", "127.0.0.1"}, {"port", std::to_string(node_.port())}, {"apiKey", idKey}};
  ASSERT_TRUE(d.TryConnecting(right, "").handle);
  std::vector<std::string> lines = Texts(log::LogLevel::Warn);
  const auto infos = Texts(log::LogLevel::Info);
  lines.insert(lines.end(), infos.begin(), infos.end());
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines[0], HasSubstr("connection failed for :***@127.0.0.1:" + std::to_string(node_.port()) +
                                  "/ (apiKey ****) with "));
  EXPECT_THAT(lines[0], HasSubstr("will try up to 0 variations"));
  for (const std::string& l : lines) {
    EXPECT_THAT(l, ::testing::Not(HasSubstr("elastic:***@"))) << "another user was tried";
    EXPECT_THAT(l, ::testing::Not(HasSubstr("bm9wZTpub3Bl")));
    EXPECT_THAT(l, ::testing::Not(HasSubstr("ui2lp2axTNmsyakw9tvNnw")));
    EXPECT_THAT(l, ::testing::Not(HasSubstr(encoded)));
  }
}

// With neither a host and port nor a binding there is nothing to try, and
// the error says so.
TEST_F(DriverTest, NoCandidateIsNamedInWords) {
  driver d(2s);
  ConnParams params = {{"user", "monitor"}, {"pass", "pw"}};
  const metricagent::Attempt a = d.TryConnecting(params, "");
  EXPECT_FALSE(a.handle);
  EXPECT_EQ(a.err.text(), kNoCandidate);
}

TEST_F(DriverTest, RequestSummariesOnlyAboveInfo) {
  const struct {
    log::LogLevel level;
    bool want_summary;
  } cases[] = {{log::LogLevel::Info, false}, {log::LogLevel::Verbose, true}, {log::LogLevel::Debug, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(log::String(c.level));
    log::SetLevel(c.level);
    std::shared_ptr<elastic::Client> client;
    ASSERT_FALSE(getDB(Params(node_), client, 2s));
    Lines();  // only what the request logs counts
    seen_.clear();
    elastic::NodesStatsService svc(*client);
    svc.NodeId({"_local"});
    elastic::NodesStatsResponse stats;
    ASSERT_FALSE(svc.Do(Context{}, stats));
    const auto lines = Texts(log::LogLevel::Info);
    if (c.want_summary) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_THAT(lines[0], MatchesRegex("GET http://127\\.0\\.0\\.1:[0-9]+/_nodes/_local/stats "
                                         "\\[status:200, request:[0-9]\\.[0-9]{3}s\\]\n"));
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST_F(DriverTest, IPv6HostIsBracketed) {
  FakeNode node(FakeNode::Options{.host = "::1"});
  if (!node.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  std::shared_ptr<elastic::Client> client;
  ASSERT_FALSE(getDB({{"host", "::1"}, {"port", std::to_string(node.port())}}, client, 2s));
  EXPECT_EQ(client->URLs(), std::vector<std::string>{"http://[::1]:" + std::to_string(node.port())});
}

}  // namespace
}  // namespace lk::es_metrics
