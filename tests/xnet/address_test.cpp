/*
 * Checks with tables of inputs how address texts are turned into canonical IPs, host and port
 * pairs, and addresses to bind to. The parsing functions report failure by an empty text, with
 * port 0 where a port is returned, so a row with empty wants is a rejected input. The last test
 * adds name lookup through a fake resolver, which keeps its table independent of the network.
 */
#include "xnet/address.h"

#include <gtest/gtest.h>

namespace lk::xnet {
namespace {

// Brackets count only as a pair, hex comes out in lower case, and a zone or an octet with a
// leading zero is refused. Of two equally long runs of zeros the first is shortened:
// 2001:db8:0:0:1:0:0:1 gives 2001:db8::1:0:0:1.
TEST(AddressTest, GetIPStr) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"[::1]", "::1"},
      {"::1", "::1"},
      {"::ffff:10.0.0.1", "10.0.0.1"},
      {"[::ffff:10.0.0.1]", "10.0.0.1"},
      {"FE80:0:0:0:0:0:0:1", "fe80::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {"::", "::"},
      {"[::1", ""},
      {"1", ""},
      {"", ""},
      {"localhost", ""},
      {"10.0.0.256", ""},
      {"010.0.0.1", ""},
      {"fe80::1%eth0", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetIPStr(c.in), c.want) << c.in;
  }
  const auto ip = GetIP("::ffff:10.0.0.1");
  ASSERT_TRUE(ip);
  EXPECT_TRUE(ip->Is4());
  // Equality shows that the mapped form is unwrapped by parsing, not just by printing.
  EXPECT_EQ(*ip, *GetIP("10.0.0.1"));
}

// The last colon starts the port, so fe80::1:9200 is fe80::1 with port 9200. Port 0 is valid,
// hence only the empty IP tells a failure.
TEST(AddressTest, GetIPandPortStr) {
  const struct {
    std::string in, want_ip;
    int want_port;
  } cases[] = {
      {"fe80::1:9200", "fe80::1", 9200},
      {"[::1]:9200", "::1", 9200},
      {"127.0.0.1:9200", "127.0.0.1", 9200},
      {"127.0.0.1:09200", "127.0.0.1", 9200},
      {"::ffff:10.0.0.1:80", "10.0.0.1", 80},
      {"[::ffff:10.0.0.1]:0", "10.0.0.1", 0},
      {"0:5432", "", 0},
      {"1.2.3:80", "", 0},  // host part too short
      {"127.0.0.1:", "", 0},
      {"127.0.0.1:65536", "", 0},
      {"127.0.0.1:-1", "", 0},
      {"localhost:9200", "", 0},
      {"[::1]", "", 0},
      {"[::1]:", "", 0},
      {"[1]:80", "", 0},
      {"[::1]:80]:1", "", 0},
      {":80", "", 0},
      {"::1", "", 0},  // shorter than 4
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetIPandPortStr(c.in), (std::pair<std::string, int>{c.want_ip, c.want_port})) << c.in;
  }
}

// A host of 0 means the wildcard and becomes [::], though GetIPandPortStr refuses it.
TEST(AddressTest, GetBindStr) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"0:5432", "[::]:5432"},
      {"::ffff:10.0.0.1:80", "10.0.0.1:80"},
      {"127.0.0.1:9200", "127.0.0.1:9200"},
      {"localhost:9200", ""},
      {"[::1]:9200", "[::1]:9200"},
      {"fe80::1:9200", "[fe80::1]:9200"},
      {"0:x", ""},
      {"0:", ""},
      {"1:5", ""},
      {"0:99999", ""},
      {"12", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetBindStr(c.in), c.want) << c.in;
  }
}

TEST(AddressTest, SplitHostAndPort) {
  const struct {
    std::string in, want_host;
    int want_port;
  } cases[] = {
      {"db.local:5432", "db.local", 5432},
      {"[::1]:5432", "::1", 5432},
      {"::1:5432", "::1", 5432},
      {"db:007", "db", 7},
      {"a b:1", "", 0},
      {"a,b:1", "", 0},
      {"u@db:1", "", 0},
      {"db!:1", "", 0},
      {"host:", "", 0},
      {":80", "", 0},
      {"host", "", 0},
      {"[]:80", "", 0},
      {"[a]b]:80", "", 0},
      {"host:70000", "", 0},
      {"host:8a", "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitHostAndPort(c.in), (std::pair<std::string, int>{c.want_host, c.want_port})) << c.in;
  }
}

TEST(AddressTest, GetOrResolveBindStr) {
  // Records the hosts looked up, so that the check after the table can prove that literal IPs, the
  // wildcard and malformed hosts never reach the resolver.
  std::vector<std::string> looked_up;
  const Resolver fake = [&](const std::string& host, std::vector<IP>& out) {
    looked_up.push_back(host);
    if (host == "broken") return Error("lookup broken: no such host");
    out = {*GetIP("10.0.0.1"), *GetIP("::ffff:10.0.0.2"), *GetIP("fd00::5")};
    return Error();
  };
  const struct {
    std::string in;
    std::vector<std::string> want;
  } cases[] = {
      {"127.0.0.1:9200", {"127.0.0.1:9200"}},
      {"0:5432", {"[::]:5432"}},
      {"db.local:5432", {"10.0.0.1:5432", "10.0.0.2:5432", "[fd00::5]:5432"}},
      {"broken:1", {}},
      {"a b:1", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetOrResolveBindStr(c.in, fake), c.want) << c.in;
  }
  EXPECT_EQ(looked_up, (std::vector<std::string>{"db.local", "broken"}));

  // Uses the default resolver; which loopback families localhost has depends on the machine, so
  // either is accepted.
  const auto local = GetOrResolveBindStr("localhost:9200");
  ASSERT_FALSE(local.empty());
  for (const auto& s : local) EXPECT_TRUE(s == "127.0.0.1:9200" || s == "[::1]:9200") << s;
}

}  // namespace
}  // namespace lk::xnet
