#include "xnet/url.h"

#include <gtest/gtest.h>

namespace lk::xnet {
namespace {

TEST(URLTest, Parse) {
  const struct {
    std::string in;
    std::string scheme, host, path, query, user, password, hostport;
  } cases[] = {
      {"http://10.0.0.9:3128", "http", "10.0.0.9:3128", "", "", "", "", "10.0.0.9:3128"},
      {"HTTPS://u%40x:p%3Aw@Proxy.local/a%20b?q=1#f", "https", "Proxy.local", "/a%20b", "q=1", "u@x", "p:w",
       "Proxy.local:443"},
      {"http://[::1]:9200/x", "http", "[::1]:9200", "/x", "", "", "", "[::1]:9200"},
      {"http://[fe80::1]", "http", "[fe80::1]", "", "", "", "", "[fe80::1]:80"},
      {"socks5://10.0.0.5", "socks5", "10.0.0.5", "", "", "", "", "10.0.0.5:1080"},
      {"http://h:/p", "http", "h:", "/p", "", "", "", "h:80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    URL u;
    ASSERT_FALSE(ParseURL(c.in, u));
    EXPECT_EQ(u.scheme, c.scheme);
    EXPECT_EQ(u.host, c.host);
    EXPECT_EQ(u.path, c.path);
    EXPECT_EQ(u.rawQuery, c.query);
    EXPECT_EQ(u.user, c.user);
    EXPECT_EQ(u.password, c.password);
    EXPECT_EQ(u.HostPort(), c.hostport);
  }
  URL u;
  ASSERT_FALSE(ParseURL("proxy.local:3128", u));
  EXPECT_EQ(u.scheme, "proxy.local");
  EXPECT_EQ(u.opaque, "3128");
  ASSERT_FALSE(ParseURL("http://h/p?a=1&b", u));
  EXPECT_EQ(u.RequestURI(), "/p?a=1&b");
  ASSERT_FALSE(ParseURL("http://h", u));
  EXPECT_EQ(u.RequestURI(), "/");
}

TEST(URLTest, EscapedPathAsGoWritesIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://h/a b/c", "/a%20b/c"},
      {"http://h/a%20b", "/a%20b"},
      {"http://h/a(b)!*'$&+,;=:@[]~", "/a(b)!*'$&+,;=:@[]~"},
      {"http://h/%41%2f b", "/A/%20b"},  // not a valid escaping as written: decoded, then escaped
      {"http://h/\xc3\xa9\"<>^`{|}", "/%C3%A9%22%3C%3E%5E%60%7B%7C%7D"},
      {"http://h", ""},
  };
  for (const auto& [in, want] : cases) {
    URL u;
    ASSERT_FALSE(ParseURL(in, u)) << in;
    EXPECT_EQ(u.EscapedPath(), want) << in;
  }
  URL u;
  ASSERT_FALSE(ParseURL("http://h/a b?q=x y", u));
  EXPECT_EQ(u.RequestURI(), "/a%20b?q=x y");
  EXPECT_EQ(u.String(), "http://h/a%20b?q=x y");
}

TEST(URLTest, ParseErrors) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"10.0.0.9:3128", R"(parse "10.0.0.9:3128": first path segment in URL cannot contain colon)"},
      {":foo", R"(parse ":foo": missing protocol scheme)"},
      {"http://h:3x", R"(parse "http://h:3x": invalid port ":3x" after host)"},
      {"http://[::1", R"(parse "http://[::1": missing ']' in host)"},
      {"http://[::1]x", R"(parse "http://[::1]x": invalid port "x" after host)"},
      {"http://a b/", R"(parse "http://a b/": invalid character " " in host name)"},
      {"http://h/\n", R"(parse "http://h/\n": net/url: invalid control character in URL)"},
      {"http://u^:p@h", R"(parse "http://u^:xxxxx@h": net/url: invalid userinfo)"},
      {"http://u:s3cret@h:x/", R"(parse "http://u:xxxxx@h:x/": invalid port ":x" after host)"},
      {"http://h/%zz", R"(parse "http://h/%zz": invalid URL escape "%zz")"},
      {"http://h/#%x", R"(parse "http://h/#%x": invalid URL escape "%x")"},
  };
  for (const auto& c : cases) {
    URL u;
    EXPECT_EQ(ParseURL(c.in, u).text(), c.want) << c.in;
  }
}

TEST(URLTest, ResolveReference) {
  URL base;
  ASSERT_FALSE(ParseURL("http://a/b/c/d;p?q", base));
  const struct {
    std::string ref, want;
  } cases[] = {
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"", "http://a/b/c/d;p?q"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../../../g", "http://a/g"},
      {"https://other:8443/x", "https://other:8443/x"},
  };
  for (const auto& c : cases) {
    URL out;
    ASSERT_FALSE(ResolveURL(base, c.ref, out)) << c.ref;
    EXPECT_EQ(out.String(), c.want) << c.ref;
  }
}

}  // namespace
}  // namespace lk::xnet
