// How requests reach the outside: a configured proxy, the environment's
// proxies, and NetSetup's process-wide transport and its copies.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "log/capture.h"
#include "support/testsupport.h"
#include "support/tls_cert.h"
#include "xnet/servers.h"
#include "xnet/transport.h"

namespace lk::xnet {
namespace {

using ::testing::HasSubstr;
using testing::RawServer;
using ::testing::StartsWith;
using testing::WebServer;
using namespace std::chrono_literals;

// A fake HTTP proxy: answers plain requests itself and refuses tunnels, so
// that a test sees which requests came through it.
std::string ProxyAnswer(const std::string& head, const std::string&) {
  if (head.starts_with("CONNECT ")) return "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
  return "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nvia proxy";
}

std::string RequestLine(const std::string& head) { return head.substr(0, head.find("\r\n")); }

std::vector<std::string> RequestLines(const RawServer& s) {
  std::vector<std::string> out;
  for (const auto& h : s.Heads()) out.push_back(RequestLine(h));
  return out;
}

Request Get(const std::string& url, Duration timeout = Duration::zero()) {
  Request r;
  r.url = url;
  r.timeout = timeout;
  return r;
}

class RouteTest : public log::testing::LogTest {
 protected:
  void TearDown() override {
    ASSERT_FALSE(NetSetup("", false, false));
    LogTest::TearDown();
  }
  lk::testing::ScopedEnv env_;
};

TEST_F(RouteTest, ProxyCarriesEverythingButLinkLocal) {
  RawServer proxy(ProxyAnswer);
  for (const std::string& proxy_url : {proxy.URL(), "http://localhost:" + std::to_string(proxy.port())}) {
    SCOPED_TRACE(proxy_url);
    ASSERT_FALSE(NetSetup(proxy_url, false, false));
    const auto t = DefaultTransport();
    EXPECT_EQ(t->settings().route.kind, Route::Kind::kProxy);
    Response resp;
    // Only the proxy knows this name.
    ASSERT_FALSE(t->RoundTrip(Context{}, Get("http://api.example.invalid/v1/x?q=1"), resp));
    EXPECT_EQ(resp.Body, "via proxy");
    EXPECT_EQ(RequestLine(proxy.Heads().back()), "GET http://api.example.invalid/v1/x?q=1 HTTP/1.1");

    const Error err = t->RoundTrip(Context{}, Get("https://api.example.invalid/"), resp);
    EXPECT_THAT(err.text(), StartsWith(R"(Get "https://api.example.invalid/": )"));
    EXPECT_EQ(RequestLine(proxy.Heads().back()), "CONNECT api.example.invalid:443 HTTP/1.1");
  }

  // The metadata service's range goes direct (here it fails or times out).
  const size_t seen = proxy.Heads().size();
  Response resp;
  DefaultTransport()->RoundTrip(Context{}, Get("http://169.254.169.254/latest/meta-data/", 200ms), resp);
  EXPECT_EQ(proxy.Heads().size(), seen);
}

TEST_F(RouteTest, ProxyDialFailureNamesTheProxy) {
  ASSERT_FALSE(NetSetup("http://127.0.0.1:1", false, false));
  Response resp;
  EXPECT_EQ(
      DefaultTransport()->RoundTrip(Context{}, Get("http://api.example.invalid/"), resp).text(),
      R"(Get "http://api.example.invalid/": proxyconnect tcp: dial tcp 127.0.0.1:1: connect: connection refused)");
}

TEST_F(RouteTest, AutoUsesTheEnvironmentsProxies) {
  RawServer https_proxy(ProxyAnswer);
  RawServer http_proxy(ProxyAnswer);
  WebServer local;
  for (const char* name :
       {"http_proxy", "https_proxy", "no_proxy", "REQUEST_METHOD", "ALL_PROXY", "all_proxy", "SOCKS_SERVER"}) {
    env_.Set(name, std::nullopt);
  }
  env_.Set("HTTPS_PROXY", https_proxy.URL());
  env_.Set("HTTP_PROXY", "127.0.0.1:" + std::to_string(http_proxy.port()));  // no scheme: http
  env_.Set("NO_PROXY", "skip.invalid");
  ASSERT_FALSE(NetSetup("auto", false, false));
  const auto t = DefaultTransport();
  EXPECT_EQ(t->settings().route.kind, Route::Kind::kEnvironment);

  Response resp;
  t->RoundTrip(Context{}, Get("https://api.example.invalid/"), resp);
  EXPECT_EQ(RequestLines(https_proxy), std::vector<std::string>{"CONNECT api.example.invalid:443 HTTP/1.1"});
  ASSERT_FALSE(t->RoundTrip(Context{}, Get("http://api.example.invalid/a"), resp));
  EXPECT_EQ(RequestLines(http_proxy), std::vector<std::string>{"GET http://api.example.invalid/a HTTP/1.1"});

  // NO_PROXY and loopback destinations go direct.
  EXPECT_THAT(t->RoundTrip(Context{}, Get("http://skip.invalid/"), resp).text(), HasSubstr("lookup skip.invalid"));
  ASSERT_FALSE(t->RoundTrip(Context{}, Get(local.URL("localhost") + "/"), resp));
  ASSERT_FALSE(t->RoundTrip(Context{}, Get(local.URL() + "/"), resp));
  EXPECT_EQ(https_proxy.Heads().size(), 1u);
  EXPECT_EQ(http_proxy.Heads().size(), 1u);
  EXPECT_EQ(local.Requests().size(), 2u);

  // HTTP_PROXY alone does not carry https requests.
  env_.Set("HTTPS_PROXY", std::nullopt);
  ASSERT_FALSE(NetSetup("auto", false, false));
  EXPECT_THAT(DefaultTransport()->RoundTrip(Context{}, Get("https://api.example.invalid/"), resp).text(),
              HasSubstr("lookup api.example.invalid"));
  EXPECT_EQ(http_proxy.Heads().size(), 1u);
}

TEST_F(RouteTest, NetSetupChoices) {
  const struct {
    std::string uri;
    std::string want_err;  // empty: success
    Route::Kind want_kind;
  } cases[] = {
      {"", "", Route::Kind::kDirect},
      {"auto", "", Route::Kind::kEnvironment},
      {"http://10.0.0.9:3128", "", Route::Kind::kProxy},
      {"https://user:pw@proxy.local", "", Route::Kind::kProxy},
      {"ftp://x", "unknown scheme ftp", Route::Kind::kDirect},
      {"10.0.0.9:3128", R"(parse "10.0.0.9:3128": first path segment in URL cannot contain colon)",
       Route::Kind::kDirect},
      {"proxy.local:3128", "unknown scheme proxy.local", Route::Kind::kDirect},
      {"http://[::1", R"(parse "http://[::1": missing ']' in host)", Route::Kind::kDirect},
      {"socks5://10.0.0.5", "", Route::Kind::kDialer},
      {"socks://u:p@10.0.0.5:1080", "", Route::Kind::kDialer},
      {"socks5://10.0.0.5:0", "proxy: invalid port in 10.0.0.5:0", Route::Kind::kDirect},
      // The password of a text that does not parse stays out of the error.
      {"socks5://u:s3cret@10.0.0.5:x", R"(parse "socks5://u:xxxxx@10.0.0.5:x": invalid port ":x" after host)",
       Route::Kind::kDirect},
  };
  for (const char* name : {"ALL_PROXY", "all_proxy", "SOCKS_SERVER"}) env_.Set(name, std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    ASSERT_FALSE(NetSetup("", false, false));
    const Error err = NetSetup(c.uri, false, false);
    EXPECT_EQ(err.text(), c.want_err);
    if (!err) {
      EXPECT_EQ(DefaultTransport()->settings().route.kind, c.want_kind);
      EXPECT_EQ(DefaultTransport()->settings().route.proxy, c.want_kind == Route::Kind::kProxy ? c.uri : "");
    }
  }
}

TEST_F(RouteTest, AutoTakesASocksProxyFromTheEnvironment) {
  env_.Set("HTTPS_PROXY", "http://10.0.0.9:3128");
  const struct {
    std::string name, value;
    bool socks;  // false: HTTP(S) proxies per request from the environment
  } cases[] = {
      {"SOCKS_SERVER", "10.0.0.5:1080", true},
      {"ALL_PROXY", "socks5://10.0.0.5", true},
      {"all_proxy", "socks5://10.0.0.5", true},
      {"ALL_PROXY", "socks://u:p@10.0.0.5:1081", true},
      {"ALL_PROXY", "", false},
      // Values that name no SOCKS5 proxy leave the HTTP(S) proxies in charge.
      {"ALL_PROXY", "http://10.0.0.9:3128", false},
      {"ALL_PROXY", "socks5://10.0.0.5:0", false},
      {"ALL_PROXY", "socks5://10.0.0.5:65536", false},
      {"SOCKS_SERVER", "socks5://", false},
      {"SOCKS_SERVER", "10.0.0.5:%zz", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + "=" + c.value);
    for (const char* name : {"ALL_PROXY", "all_proxy", "SOCKS_SERVER"}) env_.Set(name, std::nullopt);
    env_.Set(c.name, c.value);
    ASSERT_FALSE(NetSetup("auto", false, false));
    EXPECT_EQ(DefaultTransport()->settings().route.kind, c.socks ? Route::Kind::kDialer : Route::Kind::kEnvironment);
  }
}

// A request with a body to an https server through an HTTP proxy: the tunnel's
// CONNECT is set-up, with limits of its own, not the request.
TEST_F(RouteTest, TunnelSetUpKeepsTheTimeouts) {
  const std::string body = "{}";
  const struct {
    const char* name;
    std::string connect_answer;  // empty: none
    const std::string* body;
    std::string want;
  } cases[] = {
      {"silent after the tunnel is up", "HTTP/1.1 200 Connection established\r\n\r\n", &body,
       "net/http: TLS handshake timeout"},
      {"silent after the tunnel is up, no body", "HTTP/1.1 200 Connection established\r\n\r\n", nullptr,
       "net/http: TLS handshake timeout"},
      {"no answer to CONNECT", "", &body, "proxyconnect tcp: i/o timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer proxy([&](const std::string& head, const std::string&) {
      return head.starts_with("CONNECT ") ? c.connect_answer : std::string();
    });
    Transport::Settings s{Route{Route::Kind::kProxy, proxy.URL(), nullptr}, false, nullptr, {}};
    s.timeouts.tlsHandshake = 200ms;
    s.timeouts.responseHeader = 300ms;
    Transport t(s);
    Request req = Get("https://api.example.invalid/x", 900ms);  // backstop
    req.method = "POST";
    req.body = c.body;
    Response resp;
    EXPECT_EQ(t.RoundTrip(Context{}, req, resp).text(), R"(Post "https://api.example.invalid/x": )" + c.want);
    EXPECT_EQ(RequestLines(proxy), std::vector<std::string>{"CONNECT api.example.invalid:443 HTTP/1.1"});
  }
}

TEST_F(RouteTest, CertificateSettings) {
  lk::testing::TempDir dir;
  const auto cert = lk::testing::MakeSelfSignedCert(dir.path());
  WebServer server(&cert);
  auto status = [&](const std::shared_ptr<Transport>& t) {
    Response resp;
    const Error err = t->RoundTrip(Context{}, Get(server.URL() + "/"), resp);
    return err ? err.text() : resp.Status;
  };

  ASSERT_FALSE(NetSetup("", false, false));
  const auto insecure = GetRoundTripper(nullptr, true);
  EXPECT_EQ(status(insecure), "200 OK");
  EXPECT_THAT(status(DefaultTransport()), HasSubstr("certificate"));
  EXPECT_THAT(status(GetRoundTripper(insecure, false)), HasSubstr("certificate"));

  // Embedded roots with checks off: only those roots, yet any certificate.
  ASSERT_FALSE(NetSetup("http://10.0.0.9:3128", true, true));
  const auto& s = DefaultTransport()->settings();
  ASSERT_TRUE(s.rootsPem);
  EXPECT_EQ(*s.rootsPem, EmbeddedRoots());
  EXPECT_TRUE(s.insecureSkipVerify);
  const auto checked = GetRoundTripper(nullptr, false);
  EXPECT_FALSE(checked->settings().insecureSkipVerify);
  EXPECT_EQ(checked->settings().rootsPem, s.rootsPem);
  EXPECT_EQ(checked->settings().route.proxy, "http://10.0.0.9:3128");

  ASSERT_FALSE(NetSetup("", true, true));
  EXPECT_EQ(status(DefaultTransport()), "200 OK");
  ASSERT_FALSE(NetSetup("", true, false));
  EXPECT_THAT(status(DefaultTransport()), HasSubstr("certificate"));
}

}  // namespace
}  // namespace lk::xnet
