/*
 * Checks what PruneEndpoints does to a list of connection candidates after one of them fails with
 * a given error. Table cases pair a list, the index of the failed candidate and an error with the
 * expected list and DEBUG lines; Names() turns a list into comparable strings. A second test feeds
 * in errors produced by the transport and the dialer themselves, because pruning depends on the
 * exact wording of the error text.
 */
#include "agents/dbcommon/prune.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <string>
#include <vector>

#include "agents/dbcommon/conn_error.h"
#include "agents/dbcommon/endpoints.h"
#include "log/capture.h"
#include "xnet/dial.h"
#include "xnet/transport.h"

namespace lk::common {
namespace {

using log::LogLevel;
using log::testing::Captured;
using log::testing::kHeader;

// The dial error below with the request prefix in front. Both spellings must prune alike, so the
// cases use each of them.
const char kRefusedRequest[] = R"(Get "http://127.0.0.1:9200/": dial tcp 127.0.0.1:9200: connect: connection refused)";
const char kRefusedDial[] = "dial tcp 127.0.0.1:9200: connect: connection refused";

// "user@host:port" of each entry, "-" for an emptied one.
std::vector<std::string> Names(const std::vector<Params>& list) {
  // An emptied entry keeps its slot, so index n of the result is still candidate n and expected
  // lists can be compared position by position.
  std::vector<std::string> out;
  for (const Params& p : list) {
    out.push_back(p.empty() ? "-" : Get(p, "user") + "@" + Get(p, "host") + ":" + Get(p, "port"));
  }
  return out;
}

// Raises the log level to DEBUG, since the lines expected from pruning are DEBUG lines, and builds
// those lines with header and pid.
class PruneTest : public log::testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    log::SetLevel(LogLevel::Debug);
  }
  static std::string Debug(const std::string& text) { return kHeader + "[DEBUG] " + log::testing::Pid() + text + "\n"; }
};

TEST_F(PruneTest, RefusedAndLookupErrorsEmptyLaterCandidates) {
  // The candidates of 127.0.0.1:9200 with the binding 10.0.0.5:9201, two users.
  const std::vector<Params> local =
      PrioritizedEndpointVariations({{"host", "127.0.0.1"}, {"port", "9200"}}, "10.0.0.5:9201", {"", "elastic"}, {""});
  // Two users over 16 candidates give 8 per user, so index 8 is the second user's first entry and
  // has the same host and port as index 0. A refusal at index 0 must empty just that one. The
  // ASSERTs guard the fixed indexes used from here on.
  const std::vector<std::string> all = Names(local);
  ASSERT_EQ(all.size(), 16u);
  ASSERT_EQ(all[0], "@127.0.0.1:9200");
  ASSERT_EQ(all[8], "elastic@127.0.0.1:9200");
  std::vector<std::string> refused = all;
  refused[8] = "-";
  const std::string refusedLine = Debug("Connection refused trying to connect to 127.0.0.1:9200");

  // Relative to entry 0, entry 1 differs in user, 2 in port, 3 in host, and 4 is a duplicate. A
  // failed lookup of db1 at index 0 therefore empties 1, 2 and 4 but spares db2.
  const std::vector<Params> named = {
      {{"host", "db1"}, {"port", "9200"}}, {{"host", "db1"}, {"port", "9200"}, {"user", "elastic"}},
      {{"host", "db1"}, {"port", "9201"}}, {{"host", "db2"}, {"port", "9200"}},
      {{"host", "db1"}, {"port", "9200"}},
  };
  const std::vector<std::string> namedAll = Names(named);
  const std::string lookup = "dial tcp: lookup db1: no such host";

  const struct {
    const char* name;
    const std::vector<Params>& list;
    // Index of the candidate that failed. It and the entries before it stay as they are, even when
    // they match.
    size_t i;
    Error err;
    std::vector<std::string> want;
    std::vector<std::string> lines;
  } cases[] = {
      {"refused request", local, 0, Error(kRefusedRequest), refused, {refusedLine}},
      {"refused request wrapping its cause", local, 0,
       Error::Wrap(R"(Get "http://127.0.0.1:9200/")", Error(kRefusedDial)), refused, {refusedLine}},
      {"refused dial", local, 0, Error(kRefusedDial), refused, {refusedLine}},
      {"refused through a proxy", local, 0,
       Error(R"(Get "http://127.0.0.1:9200/": proxyconnect tcp: dial tcp 10.1.1.1:3128: connect: connection refused)"),
       refused, {refusedLine}},
      {"only later entries", local, 8, Error(kRefusedDial), all,
       {Debug("Connection refused trying to connect to 127.0.0.1:9200")}},
      {"lookup failure empties the host", named, 0, Error(lookup), {namedAll[0], "-", "-", namedAll[3], "-"},
       {Debug("DNS error trying to connect to db1")}},
      {"lookup failure with a server", named, 1, Error("dial tcp: lookup db1 on 10.0.0.2:53: server misbehaving"),
       {namedAll[0], namedAll[1], "-", namedAll[3], "-"}, {Debug("DNS error trying to connect to db1")}},
      // A lookup failure inside a request error prunes nothing.
      {"lookup failure in a request", named, 0, Error(R"(Get "http://db1:9200/": )" + lookup), namedAll, {}},
      {"other network error", local, 0, Error("dial tcp 127.0.0.1:9200: i/o timeout"), all, {}},
      {"request time-out", local, 0,
       Error(R"(Get "http://127.0.0.1:9200/": )"
             "request timed out after 5s (Client.Timeout exceeded while awaiting headers)"),
       all, {}},
      {"refused without a network shape", local, 0, Error("connection refused"), all, {}},
      {"refused in a plain text", local, 0, Error("failed: dial tcp 127.0.0.1:9200: connect: connection refused"), all,
       {}},
      {"status error", local, 0, Error("elastic: Error 401 (Unauthorized)"), all, {}},
      {"no error", local, 0, Error(), all, {}},
  };
  for (const auto& c : cases) {
    // PruneEndpoints edits its argument in place, and several cases share one source list, so each
    // case works on a copy.
    std::vector<Params> list = c.list;
    PruneEndpoints(list, c.i, c.err);
    EXPECT_EQ(Names(list), c.want) << c.name;
    std::vector<std::string> lines;
    // Lines() hands out what was logged since its last call, so each case sees its own lines and
    // an empty expectation means nothing was logged.
    for (const Captured& l : Lines()) lines.push_back(l.line);
    EXPECT_EQ(lines, c.lines) << c.name;
  }
}

// The transport's and the dialer's own errors have the shapes pruning reads.
TEST_F(PruneTest, RecognisesTheTransportsErrors) {
  xnet::Transport transport{xnet::Transport::Settings{}};
  xnet::Request req;
  // Relies on nothing listening on port 1 of the loopback address, so that the connect is refused.
  req.url = "http://127.0.0.1:1/";
  xnet::Response resp;
  const Error refused = transport.RoundTrip(Context{}, req, resp);
  ASSERT_EQ(refused.text(), R"(Get "http://127.0.0.1:1/": dial tcp 127.0.0.1:1: connect: connection refused)");
  EXPECT_EQ(ReadConnError(refused).kind, ConnErrorKind::kRequest);

  xnet::SetLookupForTesting([](const char*, const char*, const addrinfo*, addrinfo**) { return EAI_NONAME; });
  xnet::Conn conn;
  const Error lookup = xnet::Dial(nullptr, "tcp", "db1:9200", std::chrono::seconds(5), {}, conn);
  // The hook is removed before the ASSERT below, which leaves the function on failure and would
  // otherwise keep the fake lookup installed for later tests.
  xnet::SetLookupForTesting(nullptr);
  ASSERT_EQ(lookup.text(), "dial tcp: lookup db1: no such host");
  EXPECT_EQ(ReadConnError(lookup).kind, ConnErrorKind::kNetOp);
  Lines();

  // Same host and port, different user: a refusal empties the second entry.
  std::vector<Params> list = {{{"host", "127.0.0.1"}, {"port", "1"}},
                              {{"host", "127.0.0.1"}, {"port", "1"}, {"user", "elastic"}}};
  PruneEndpoints(list, 0, refused);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"@127.0.0.1:1", "-"}));

  // Same host, different port: a refusal would spare the second entry, but a failed lookup rules
  // out the host on every port.
  list = {{{"host", "db1"}, {"port", "9200"}}, {{"host", "db1"}, {"port", "9201"}}};
  PruneEndpoints(list, 0, lookup);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"@db1:9200", "-"}));
}

}  // namespace
}  // namespace lk::common
