/*
 * Checks which proxy, if any, a request URL gets from the HTTP, HTTPS and no-proxy settings.
 * ProxySettings holds the texts, given directly or read from the environment; ProxyEnv is built
 * from them, and ProxyFor then answers per URL with a proxy, with none for a direct connection, or
 * with an error. A proxy text that cannot be used shows up only in ProxyFor, not when ProxyEnv is
 * built.
 */
#include "xnet/proxy_env.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace lk::xnet {
namespace {

TEST(ProxyEnvTest, ChoiceByRule) {
  // Both proxies are set and differ, so an empty result can come only from a bypass rule, and a
  // wrong choice by scheme is visible.
  const ProxySettings base{"http://hp:3128", "https://sp:3129", ""};
  const struct {
    std::string no_proxy;
    std::string url;
    std::string want;  // proxy host, empty: direct
  } cases[] = {
      {"", "http://api.example.com/x", "hp:3128"},
      {"", "https://api.example.com/x", "sp:3129"},
      {"", "http://localhost:9200/", ""},
      {"", "https://127.0.0.2/", ""},
      {"", "http://[::1]:80/", ""},
      {"*", "http://api.example.com/", ""},
      {"example.com", "http://example.com/", ""},
      {"example.com", "http://api.example.com/", ""},
      {"example.com", "http://notexample.com/", "hp:3128"},
      {".example.com", "http://example.com/", "hp:3128"},
      {".example.com", "http://api.example.com/", ""},
      {"*.example.com", "http://api.example.com/", ""},
      {"*.example.com", "http://example.com/", "hp:3128"},
      {" Example.COM:8080 ", "http://example.com:8080/", ""},
      {"example.com:8080", "http://example.com/", "hp:3128"},
      {"10.0.0.0/8", "http://10.1.2.3/", ""},
      {"10.0.0.0/8", "http://11.1.2.3/", "hp:3128"},
      {"fd00::/8", "http://[fd00::5]/", ""},
      {"10.1.2.3", "http://10.1.2.3:9200/", ""},
      {"10.1.2.3:443", "https://10.1.2.3/", ""},
      {"10.1.2.3:443", "http://10.1.2.3/", "hp:3128"},
      {"[fd00::5]:80", "http://[fd00::5]/", ""},
      {"a.com,, b.com", "http://b.com/", ""},
      {"fd00::1", "http://[fd00::1]/", ""},  // an IPv6 entry without brackets
      {"fd00::1", "http://[fd00::2]/", "hp:3128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.no_proxy + " / " + c.url);
    ProxySettings s = base;
    s.noProxy = c.no_proxy;
    URL u;
    ASSERT_FALSE(ParseURL(c.url, u));
    std::optional<URL> proxy;
    ASSERT_FALSE(ProxyEnv(s).ProxyFor(u, proxy));
    EXPECT_EQ(proxy ? proxy->host : "", c.want);
  }
}

TEST(ProxyEnvTest, ProxyTexts) {
  const struct {
    ProxySettings s;
    std::string url;
    std::string want_scheme, want_host;  // empty: direct
  } cases[] = {
      {{"", "", ""}, "http://h/", "", ""},
      {{"hp:3128", "", ""}, "http://h/", "http", "hp:3128"},
      {{"10.0.0.1:3128", "", ""}, "http://h/", "http", "10.0.0.1:3128"},
      {{"socks5://u:p@sp", "", ""}, "http://h/", "socks5", "sp"},
      {{"http://hp", "", ""}, "https://h/", "", ""},
      {{"", "https://sp", ""}, "http://h/", "", ""},
      {{"http://[::1", "", ""}, "http://h/", "http", "http:"},  // retried with "http://" in front, as Go does
  };
  for (const auto& c : cases) {
    URL u;
    ASSERT_FALSE(ParseURL(c.url, u));
    std::optional<URL> proxy;
    ASSERT_FALSE(ProxyEnv(c.s).ProxyFor(u, proxy));
    EXPECT_EQ(proxy ? proxy->scheme : "", c.want_scheme) << c.s.httpProxy << c.s.httpsProxy;
    EXPECT_EQ(proxy ? proxy->host : "", c.want_host) << c.s.httpProxy << c.s.httpsProxy;
  }
}

// A proxy text that parses neither as it is nor with "http://" in front fails
// the requests that would use it instead of sending them direct.
TEST(ProxyEnvTest, UnparsableProxyFailsItsRequests) {
  const ProxyEnv env({"hp\x01", "", "h2"});
  const struct {
    std::string url;
    std::string want_err;
  } cases[] = {
      {"http://h/", R"(invalid proxy address "hp\x01": parse "hp\x01": net/url: invalid control character in URL)"},
      {"http://h2/", ""},  // NO_PROXY still applies
      {"https://h/", ""},  // no HTTPS proxy set
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    URL u;
    ASSERT_FALSE(ParseURL(c.url, u));
    std::optional<URL> proxy;
    EXPECT_EQ(env.ProxyFor(u, proxy).text(), c.want_err);
    // No proxy is handed out beside an error, so a caller must look at the error before taking an
    // empty proxy as direct.
    EXPECT_FALSE(proxy);
  }
}

// The fourth setting marks a CGI environment, where the HTTP proxy is refused with an error. The
// HTTPS proxy stays in use, as the second half shows.
TEST(ProxyEnvTest, CGIRefusesHTTPProxy) {
  URL u;
  ASSERT_FALSE(ParseURL("http://h/", u));
  std::optional<URL> proxy;
  EXPECT_EQ(ProxyEnv({"hp:1", "", "", true}).ProxyFor(u, proxy).text(),
            "refusing to use HTTP_PROXY value in CGI environment; see golang.org/s/cgihttpproxy");
  ASSERT_FALSE(ParseURL("https://h/", u));
  EXPECT_FALSE(ProxyEnv({"hp:1", "sp:2", "", true}).ProxyFor(u, proxy));
  EXPECT_EQ(proxy->host, "sp:2");
}

TEST(ProxyEnvTest, FromEnvironmentPrefersUpperCase) {
  // REQUEST_METHOD is cleared as well, because a CGI environment sets it and the last check
  // expects cgi to be false.
  const char* names[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY",   "https_proxy",
                         "NO_PROXY",   "no_proxy",   "REQUEST_METHOD"};
  // An optional keeps an unset variable apart from an empty one, so that the restore can unset it
  // again.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* n : names) {
    const char* v = std::getenv(n);
    // The value is copied before the variable is unset, since the pointer from getenv need not
    // stay valid after that.
    saved.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    ::unsetenv(n);
  }
  ::setenv("HTTP_PROXY", "upper", 1);
  ::setenv("http_proxy", "lower", 1);
  ::setenv("https_proxy", "lower-s", 1);
  ::setenv("NO_PROXY", "", 1);
  ::setenv("no_proxy", "lower-n", 1);
  const ProxySettings s = ProxySettings::FromEnvironment();
  // The settings are already read, so the environment is put back before the checks and later
  // tests in the process find it as it was.
  for (const auto& [n, v] : saved) {
    if (v) {
      ::setenv(n.c_str(), v->c_str(), 1);
    } else {
      ::unsetenv(n.c_str());
    }
  }
  EXPECT_EQ(s.httpProxy, "upper");
  EXPECT_EQ(s.httpsProxy, "lower-s");
  EXPECT_EQ(s.noProxy, "lower-n");  // an empty value counts as unset
  EXPECT_FALSE(s.cgi);
}

}  // namespace
}  // namespace lk::xnet
