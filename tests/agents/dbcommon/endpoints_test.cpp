/*
 * Checks how a base parameter set and a binding string become an ordered list of connection
 * candidates. EndpointVariations combines hosts and ports, credentialVariations the logins, and
 * prioritizedEndpoints joins both, scores the results and sorts them when the base names a host
 * and port. One part of a score compares the candidate with the base, the other with the binding.
 * The tests go from the single steps to the joined result, so a wrong total in the last table can
 * be traced to an earlier one.
 */
#include "agents/dbcommon/endpoints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lk::common {
namespace {

// "host:port" of each candidate.
std::vector<std::string> HostPorts(const std::vector<Params>& list) {
  std::vector<std::string> out;
  for (const Params& p : list) out.push_back(Get(p, "host") + ":" + Get(p, "port"));
  return out;
}

// "user@host:port=score" of each entry.
std::vector<std::string> Scored(const endpoints& list) {
  std::vector<std::string> out;
  for (const endpoint& e : list) {
    out.push_back(Get(e.creds, "user") + "@" + Get(e.creds, "host") + ":" + Get(e.creds, "port") + "=" +
                  std::to_string(e.score));
  }
  return out;
}

// Has no user or password, so the empty login counts as its own, and no source, so
// prioritizedEndpoints adds no binding points.
const Params kLocal = {{"host", "127.0.0.1"}, {"port", "9200"}};

// A comma-separated piece gives one pair or is dropped without an error: the five pieces of the
// last row give one pair. An empty host is kept.
TEST(BindingPairs, PiecesMatchingHostColonDigits) {
  const struct {
    const char* binding;
    std::vector<hostport> want;
  } cases[] = {
      {"", {}},
      {"127.0.0.1:9200", {{"127.0.0.1", "9200"}}},
      // The host part is greedy and pieces are not trimmed.
      {"a:1:2, 10.0.0.5:9201", {{"a:1", "2"}, {" 10.0.0.5", "9201"}}},
      {"[::1]:9200,::1:9201", {{"[::1]", "9200"}, {"::1", "9201"}}},
      // Unanchored: trailing text after the digits is ignored.
      {"db:12b ", {{"db", "12"}}},
      {":9200", {{"", "9200"}}},
      // No port digits: skipped.
      {"db1,db2:,x:y,,h:3", {{"h", "3"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseBindings(c.binding), c.want) << c.binding;
}

TEST(EndpointVariations, HostsAndPortsInBuildOrder) {
  const struct {
    Params base;
    const char* binding;
    std::vector<std::string> want;
  } cases[] = {
      {kLocal, "", {"127.0.0.1:9200"}},
      {kLocal, "0.0.0.0:9200", {"127.0.0.1:9200", "::1:9200", "localhost:9200"}},
      {kLocal,
       "10.0.0.5:9201",
       {"127.0.0.1:9200", "::1:9200", "::1:9201", "localhost:9200", "localhost:9201", "127.0.0.1:9201",
        "10.0.0.5:9200", "10.0.0.5:9201"}},
      // Hosts are expanded once: a later entry adds only its port and its own hosts.
      {kLocal,
       "10.0.0.5:9201,10.0.0.6:9202",
       {"127.0.0.1:9200", "::1:9200", "::1:9201", "localhost:9200", "localhost:9201", "127.0.0.1:9201",
        "10.0.0.5:9200", "10.0.0.5:9201", "127.0.0.1:9202", "10.0.0.6:9200", "10.0.0.6:9202"}},
      // Port 4567 is skipped only in a list.
      {kLocal, "127.0.0.1:4567,127.0.0.1:9200", {"127.0.0.1:9200", "::1:9200", "localhost:9200"}},
      {kLocal,
       "127.0.0.1:4567",
       {"127.0.0.1:9200", "::1:9200", "::1:4567", "localhost:9200", "localhost:4567", "127.0.0.1:4567"}},
      // A loopback name comes first, then the rest of the loopback list.
      {{{"host", "localhost"}, {"port", "9200"}},
       "0:9200",
       {"localhost:9200", "127.0.0.1:9200", "::1:9200"}},
      // An alias that is no loopback name is not a candidate itself.
      {{{"host", "0.0.0.0"}, {"port", "9200"}}, "", {"0.0.0.0:9200"}},
      {{{"host", "%"}, {"port", "9200"}}, "%:9200", {"%:9200", "127.0.0.1:9200", "::1:9200", "localhost:9200"}},
      // Without host and port the binding alone gives the candidates.
      {{}, "db1:5432,db2:5433", {"db1:5432", "db2:5433"}},
      {{{"port", "9200"}}, "db1:9200", {"db1:9200"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostPorts(EndpointVariations(c.base, c.binding)), c.want) << c.binding << " " << Get(c.base, "host");
  }
}

TEST(EndpointVariations, CandidatesCopyTheOtherKeys) {
  const Params base = {{"host", "127.0.0.1"}, {"port", "9200"}, {"user", "u"}, {"sslEnabled", "true"}};
  const Params before = base;
  const std::vector<Params> got = EndpointVariations(base, "10.0.0.5:9201");
  // Four hosts times two ports. Index 2 is the first candidate whose host and port both differ
  // from the base.
  ASSERT_EQ(got.size(), 8u);
  EXPECT_EQ(got[0], base);
  EXPECT_EQ(got[2], (Params{{"host", "::1"}, {"port", "9201"}, {"user", "u"}, {"sslEnabled", "true"}}));
  EXPECT_EQ(base, before);
}

TEST(CredentialVariations, UsersOuterPasswordsInner) {
  // In the u/p row three users times two passwords give six logins. Without credentials of its
  // own, an empty user list leaves nothing to combine and the result is empty, while a user alone
  // still gives "u/".
  const struct {
    Params p;
    std::vector<std::string> users, passwords;
    std::vector<std::string> want;  // "user/pass"
  } cases[] = {
      {{}, {"", "elastic"}, {""}, {"/", "elastic/"}},
      // With credentials its own come first and equal extras are left out.
      {{{"user", "u"}, {"pass", "p"}},
       {"", "u", "elastic"},
       {"", "p"},
       {"u/p", "u/", "/p", "/", "elastic/p", "elastic/"}},
      {{{"pass", "p"}}, {"", "elastic"}, {""}, {"/p", "/", "elastic/p", "elastic/"}},
      // Without credentials every extra entry is kept, repeats included.
      {{}, {"a", "a"}, {"x"}, {"a/x", "a/x"}},
      {{{"user", "u"}}, {}, {}, {"u/"}},
      {{}, {}, {"x"}, {}},
      // An API key is the login: no other users or passwords.
      {{{"apiKey", "k"}}, {"", "elastic"}, {""}, {"/"}},
      {{{"apiKey", "k"}, {"user", "u"}}, {"", "elastic"}, {""}, {"u/"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const Params& k : credentialVariations(c.p, c.users, c.passwords)) {
      // Both keys must be present even when empty; at() below would throw on a missing one.
      ASSERT_TRUE(k.count("user") && k.count("pass"));
      got.push_back(k.at("user") + "/" + k.at("pass"));
    }
    EXPECT_EQ(got, c.want) << Get(c.p, "user") << "/" << Get(c.p, "pass");
  }
}

TEST(EndpointScoreAPI, HostPortAndLogin) {
  const Params local = {{"host", "127.0.0.1"}, {"port", "9200"}, {"user", "u"}, {"pass", "p"}};
  const Params remote = {{"host", "db.example"}, {"port", "9200"}, {"user", "u"}, {"pass", "p"}};
  const struct {
    const Params& base;
    Params candidate;
    uint32_t want;
  } cases[] = {
      {local, local, 1 + 8 + 48},
      {local, {{"host", "127.0.0.1"}, {"port", "9201"}, {"user", "u"}, {"pass", "x"}}, 8 + 32},
      {local, {{"host", "10.0.0.5"}, {"port", "9200"}, {"user", "v"}}, 1 + 2 + 16},
      {local, {{"host", "db"}, {"port", "9200"}, {"user", "v"}, {"pass", "x"}}, 1 + 6},
      {local, {{"host", "::1"}, {"port", "9200"}, {"user", "u"}, {"pass", "p"}}, 1 + 48},
      {remote, remote, 1 + 256 + 48},
      {remote, {{"host", "10.0.0.5"}, {"port", "9201"}, {"user", "u"}, {"pass", "p"}}, 64 + 48},
      {remote, {{"host", "db"}, {"port", "9200"}, {"user", "x"}}, 1 + 192 + 16},
      {remote, {{"host", "fe80::1"}, {"port", "9200"}, {"user", "u"}, {"pass", "p"}}, 1 + 48},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(endpointScoreAPI(c.base, c.candidate), c.want) << Get(c.base, "host") << " " << Get(c.candidate, "host");
  }
}

TEST(HostPortMatchesBinding, LocalNamesCountAsLoopback) {
  const struct {
    const char* binding;
    const char* host;
    const char* port;
    // The flags are host, port and exact, in that order. Port 70000 is tried against 4464 because
    // 70000 - 65536 = 4464: a port cut to 16 bits would match wrongly. Brackets count only in the
    // binding, so a candidate host "[::1]" does not match.
    BindingMatch want;
  } cases[] = {
      {"0.0.0.0:9200", "localhost", "9200", {true, true, true}},
      {"[::1]:9200", "::1", "9200", {true, true, true}},
      {"[::]:9200", "127.0.0.1", "9200", {true, true, true}},
      {" 127.0.0.1:9200 ,,", "127.0.0.1", "9200", {true, true, true}},
      // Host and port matched by different entries: not exact.
      {"10.0.0.5:9200,127.0.0.1:9300", "127.0.0.1", "9200", {true, true, false}},
      {"10.0.0.5:9201", "127.0.0.1", "9201", {false, true, false}},
      {"10.0.0.5:9201", "10.0.0.5", "9200", {true, false, false}},
      // Host names in the binding never match.
      {"db1:9200", "db1", "9200", {false, false, false}},
      {"[::1]:9200", "[::1]", "9200", {false, true, false}},
      // A port outside 1..65535 matches no port and is never exact.
      {"127.0.0.1:9200", "127.0.0.1", "abc", {true, false, false}},
      {"127.0.0.1:4464", "127.0.0.1", "70000", {true, false, false}},
      {"127.0.0.1:0", "127.0.0.1", "0", {true, false, false}},
      {"127.0.0.1:9200", "127.0.0.1", "+9200", {true, true, true}},
      {"", "127.0.0.1", "9200", {false, false, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hostPortMatchesBinding(c.binding, c.host, c.port), c.want) << c.binding << " " << c.host << ":" << c.port;
  }
}

TEST(EndpointScoreBinding, PortHostAndExactPoints) {
  const struct {
    const char* binding;
    const char* host;
    const char* port;
    uint32_t want;
  } cases[] = {
      {"0.0.0.0:9200", "localhost", "9200", 1 + 4 + 32},
      {"0.0.0.0:9200", "127.0.0.1", "9200", 1 + 16 + 32},
      {"0.0.0.0:9200", "::1", "9200", 1 + 8 + 32},
      {"0.0.0.0:9200", "::1", "9201", 8},
      {"10.0.0.5:9201", "10.0.0.5", "9201", 1 + 2 + 32},
      {"10.0.0.5:9201", "10.0.0.5", "9200", 2},
      {"10.0.0.5:9201", "127.0.0.1", "9201", 1},
      {"10.0.0.5:9201", "127.0.0.1", "9200", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(endpointScoreBinding(c.binding, {{"host", c.host}, {"port", c.port}}), c.want)
        << c.binding << " " << c.host << ":" << c.port;
  }
}

TEST(PrioritizedEndpoints, OrderAndScores) {
  const std::vector<std::string> users = {"", "elastic"};
  const std::vector<std::string> passwords = {""};
  const Params env = {{"host", "127.0.0.1"}, {"port", "9200"}, {"source", "environment"}};
  const Params file = {{"host", "127.0.0.1"}, {"port", "9200"}, {"user", "u"}, {"pass", "p"}, {"source", "file"}};
  const struct {
    const char* name;
    Params base;
    const char* binding;
    std::vector<std::string> want;
  } cases[] = {
      {"api scores only, sorted",
       kLocal,
       "10.0.0.5:9201",
       {"@127.0.0.1:9200=57", "@127.0.0.1:9201=56", "@localhost:9200=55", "@localhost:9201=54", "@10.0.0.5:9200=51",
        "@10.0.0.5:9201=50", "@::1:9200=49", "@::1:9201=48", "elastic@127.0.0.1:9200=25",
        "elastic@127.0.0.1:9201=24", "elastic@localhost:9200=23", "elastic@localhost:9201=22",
        "elastic@10.0.0.5:9200=19", "elastic@10.0.0.5:9201=18", "elastic@::1:9200=17", "elastic@::1:9201=16"}},
      {"binding ignored unless the source is the environment",
       kLocal,
       "0.0.0.0:9200",
       {"@127.0.0.1:9200=57", "@localhost:9200=55", "@::1:9200=49", "elastic@127.0.0.1:9200=25",
        "elastic@localhost:9200=23", "elastic@::1:9200=17"}},
      {"environment source: binding points dominate",
       env,
       "0.0.0.0:9200",
       {"@127.0.0.1:9200=3211321", "elastic@127.0.0.1:9200=3211289", "@::1:9200=2687025",
        "elastic@::1:9200=2686993", "@localhost:9200=2424887", "elastic@localhost:9200=2424855"}},
      {"file source: no credential variations, binding points dominate",
       file,
       "10.0.0.5:9201",
       {"u@10.0.0.5:9201=2293810", "u@10.0.0.5:9200=131123", "u@127.0.0.1:9201=65592", "u@localhost:9201=65590",
        "u@::1:9201=65584", "u@127.0.0.1:9200=57", "u@localhost:9200=55", "u@::1:9200=49"}},
      {"empty base keeps build order",
       {{"db", "x"}},
       "10.0.0.5:9201,10.0.0.6:9202",
       {"@10.0.0.5:9201=112", "elastic@10.0.0.5:9201=80", "@10.0.0.6:9202=112", "elastic@10.0.0.6:9202=80"}},
  };
  // In the empty-base row nothing is sorted: the second endpoint's 112 (64 + 48) stays behind the
  // first one's 80 (64 + 16).
  for (const auto& c : cases) {
    const endpoints got = prioritizedEndpoints(c.base, c.binding, users, passwords);
    EXPECT_EQ(Scored(got), c.want) << c.name;
    std::vector<Params> sets;
    for (const endpoint& e : got) sets.push_back(e.creds);
    // The variant without scores must return the same sets in the same order.
    EXPECT_EQ(PrioritizedEndpointVariations(c.base, c.binding, users, passwords), sets) << c.name;
  }
}

TEST(SortEndpoints, HigherFirstEqualScoresKeepTheirOrder) {
  endpoints list;
  const uint32_t scores[] = {3, 7, 3, 9, 7, 3};
  // "i" records the starting place, which makes ties visible: the two 7s stay in the order 1, 4
  // and the three 3s in the order 0, 2, 5.
  for (size_t i = 0; i < std::size(scores); ++i) list.push_back({{{"i", std::to_string(i)}}, scores[i]});
  SortEndpoints(list);
  std::vector<std::string> order;
  for (const endpoint& e : list) order.push_back(Get(e.creds, "i"));
  EXPECT_EQ(order, (std::vector<std::string>{"3", "1", "4", "0", "2", "5"}));
}

}  // namespace
}  // namespace lk::common
