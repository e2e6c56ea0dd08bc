// The client against an in-process fake node: requests on the wire, status
// handling, connection bookkeeping, time-outs, cancellation and the services.
#include "elastic/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zlib.h>

#include <mutex>
#include <thread>

#include "elastic/cluster_stats.h"
#include "elastic/fake_node.h"
#include "elastic/nodes_stats_service.h"
#include "elastic/nodestats/nodes_stats.h"
#include "elastic/ping.h"
#include "support/testsupport.h"

namespace lk::elastic {
namespace {

using lk::testing::Answer;
using lk::testing::FakeNode;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;

// Collects the client's log lines for the tests. Print is const in the interface, so the list and
// its mutex are mutable; the mutex lets requests on several threads log to one instance.
class Lines : public Logger {
 public:
  void Print(std::string_view line) const override {
    std::lock_guard<std::mutex> lk(mu_);
    lines_.emplace_back(line);
  }
  // Hands over the lines and leaves the list empty, so each check sees only what was logged since
  // the last Take.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lk(mu_);
    return std::exchange(lines_, {});
  }

 private:
  mutable std::mutex mu_;
  mutable std::vector<std::string> lines_;
};

// Most tests here follow one pattern: give `node_` an answer for a path, send a request through a
// client made by NewClient, then look at the error, the connection's state, the requests the node
// saw and the two logs.
class ClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<Client> NewClient(std::vector<ClientOptionFunc> options = {}, Duration timeout = 10s) {
    // The defaults go in front of the test's own options, so an option given by a test is applied
    // later and wins. AnswerSizeLimit relies on this to replace the HTTP settings.
    options.insert(options.begin(), {SetErrorLog(errors_), SetInfoLog(infos_),
                                     SetHttpClient(HttpSettings{timeout, false, nullptr}), SetURL({node_.URL()})});
    std::shared_ptr<Client> c;
    const Error err = NewSimpleClient(options, c);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_FALSE(err) << err.text();
    return c;
  }

  // One GET without a service on top, for tests that need the raw response. `ignore` lists
  // statuses that are to count as success; 404 in it makes a 404 answer return no error.
  static Error Get(Client& c, const std::string& path, Response& resp, const Context& ctx = {},
                   std::vector<int> ignore = {}) {
    PerformRequestOptions opt;
    opt.method = "GET";
    opt.path = path;
    opt.ignore_errors = std::move(ignore);
    return c.PerformRequest(ctx, opt, resp);
  }

  FakeNode node_;  // outlives the clients of a test, which close their connections first
  // Shared with the clients, while the fixture keeps its own reference to read the lines. Errors
  // and request summaries go to separate logs, so a test can require that one of them stayed
  // empty.
  std::shared_ptr<Lines> errors_ = std::make_shared<Lines>();
  std::shared_ptr<Lines> infos_ = std::make_shared<Lines>();
};

TEST_F(ClientTest, NodesStatsRequestOnTheWire) {
  const struct {
    const char* name;
    std::vector<ClientOptionFunc> options;
    std::string want_auth;
  } cases[] = {
      {"basic auth", {SetBasicAuth("user", "pass")}, "Basic dXNlcjpwYXNz"},
      {"no basic auth", {}, ""},
  };
  // Each case makes its own client, but the node goes on recording, so the request to inspect is
  // the last one and not the first.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = NewClient(c.options);
    NodesStatsService svc(*client);
    svc.NodeId({"_local"});
    NodesStatsResponse stats;
    ASSERT_FALSE(svc.Do(Context{}, stats));
    EXPECT_EQ(stats.ClusterName, "test-cluster");
    ASSERT_EQ(stats.Nodes.size(), 1u);

    const auto reqs = node_.Requests();
    // Taking the last element of an empty list is undefined, so the test has to stop here if
    // nothing arrived.
    ASSERT_FALSE(reqs.empty());
    const auto& r = reqs.back();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/_nodes/_local/stats");
    EXPECT_EQ(r.Header("user-agent"), "elastic/6.1.14 (linux-amd64)");
    EXPECT_EQ(r.Header("accept"), "application/json");
    EXPECT_EQ(r.Header("content-type"), "application/json");
    EXPECT_EQ(r.Header("authorization"), c.want_auth);
  }
}

// Several metrics form one path segment, joined by a comma that is sent escaped as `%2C`. The
// options follow as query parameters.
TEST_F(ClientTest, MetricsAndQueryInTheTarget) {
  auto client = NewClient();
  NodesStatsService svc(*client);
  svc.NodeId({"_local"}).Metric({"jvm", "os"}).Human(true).Level("node");
  NodesStatsResponse stats;
  // The node has no answer for this path, and the 404 does no harm: the test is about the target,
  // which is recorded either way. The single request also shows that a 404 is not sent again.
  EXPECT_EQ(svc.Do(Context{}, stats).text(), "elastic: Error 404 (Not Found)");
  ASSERT_EQ(node_.Requests().size(), 1u);
  EXPECT_EQ(node_.Requests()[0].target, "/_nodes/_local/stats/jvm%2Cos?human=true&level=node");
}

// A status outside the success range becomes an error unless the caller listed it. The text gains
// the reason and type when the body holds them, as in `y [type=x]`, and otherwise ends after the
// status.
TEST_F(ClientTest, Statuses) {
  const struct {
    const char* name;
    Answer answer;
    std::vector<int> ignore;
    std::string want_err;
  } cases[] = {
      {"201", {201, "{}", {}}, {}, ""},
      {"accepted 404", {404, R"({"found":false})", {}}, {404}, ""},
      {"404", {404, R"({"found":false})", {}}, {}, "elastic: Error 404 (Not Found)"},
      {"500 with details",
       {500, R"({"error":{"type":"x","reason":"y"},"status":500})", {}},
       {},
       "elastic: Error 500 (Internal Server Error): y [type=x]"},
      {"500 without body", {500, "", {}}, {}, "elastic: Error 500 (Internal Server Error)"},
  };
  auto client = NewClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same path is given a new answer for each case, which takes the place of the one before.
    node_.Route("/x", c.answer);
    Response resp;
    const Error err = Get(*client, "/x", resp, {}, c.ignore);
    EXPECT_EQ(err.text(), c.want_err);
    if (err) {
      EXPECT_EQ(err.code(), kErrResponse);
    }
    EXPECT_EQ(resp.StatusCode, c.answer.status);  // the response comes with the error too
    EXPECT_EQ(resp.Body, c.answer.body);
    // Any HTTP status proves that the node is reachable, so even a 500 must leave the connection
    // usable and the error log empty.
    EXPECT_FALSE(client->Conns()[0]->IsDead());
  }
  EXPECT_TRUE(errors_->Take().empty());
}

TEST_F(ClientTest, WarningHeaderAndRequestSummary) {
  // The text holds `%` and `{}` so that a logger which used it as a format string would change it
  // or fail; it must arrive in the log exactly as sent.
  const std::string warning = R"(299 Elasticsearch-6.8.23 "[types removal] 100% deprecated {}")";
  node_.Route("/w", Answer{200, "{}", {{"Warning", warning}}});
  auto client = NewClient();
  Response resp;
  ASSERT_FALSE(Get(*client, "/w", resp));
  EXPECT_EQ(errors_->Take(), std::vector<std::string>{warning});
  const auto infos = infos_->Take();
  ASSERT_EQ(infos.size(), 1u);
  // The port and the time differ from run to run, so only their shape is checked: one digit before
  // the point and three after. MatchesRegex has to match the whole line, so nothing may follow the
  // bracket.
  EXPECT_THAT(infos[0],
              MatchesRegex("GET http://127\\.0\\.0\\.1:[0-9]+/w \\[status:200, request:[0-9]\\.[0-9]{3}s\\]"));
}

// Follows one connection through its states: a time-out marks it dead, the next request fails but
// revives it, and the one after that is sent and clears the failure count.
TEST_F(ClientTest, TimeoutMarksDeadThenRevivalThenSentAgain) {
  node_.Route("/hang", Answer{200, "{}", {}});
  node_.Hang("/hang");
  // Long enough for the answered requests below under a sanitizer.
  auto client = NewClient({}, 500ms);
  const auto conn = client->Conns()[0];
  const std::string url = node_.URL();

  Response resp;
  const Error err = Get(*client, "/hang", resp);
  EXPECT_THAT(err.text(), HasSubstr("Get \"" + url + "/hang\": "));
  EXPECT_THAT(err.text(), HasSubstr("timed out"));
  // The client's own time limit ran out, not the caller's context. Only the former counts against
  // the node; DeadlineDoesNotMarkDead covers the other case.
  EXPECT_FALSE(IsContextError(err));
  EXPECT_TRUE(conn->IsDead());
  EXPECT_EQ(conn->Failures(), 1);
  EXPECT_EQ(errors_->Take(), std::vector<std::string>{"elastic: " + url + " is dead"});

  // The baseline for the two checks below: the count must not move for the refused request and
  // must grow by one for the request after the revival.
  const size_t sent = node_.Requests().size();
  // With its only connection dead the client has nowhere to send this. It fails the request at
  // once and marks the connection alive again, so that a later request gets a chance.
  const Error no_node = Get(*client, "/", resp);
  EXPECT_EQ(no_node.text(), "no available connection: no Elasticsearch node available");
  EXPECT_EQ(no_node.code(), kErrNoClient);
  EXPECT_EQ(node_.Requests().size(), sent);  // failed without sending
  EXPECT_EQ(errors_->Take(),
            std::vector<std::string>{"elastic: all 1 nodes marked as dead; resurrecting them to prevent deadlock"});
  EXPECT_FALSE(conn->IsDead());
  // Revival alone does not forgive the failure. The count stays at 1 until a request succeeds,
  // which then also clears the time of death.
  EXPECT_EQ(conn->Failures(), 1);

  ASSERT_FALSE(Get(*client, "/", resp));
  EXPECT_EQ(node_.Requests().size(), sent + 1);
  EXPECT_EQ(conn->Failures(), 0);
  EXPECT_FALSE(conn->DeadSince());
}

// The node sends the header and then does not finish the body, so the 100 ms limit strikes while
// the body is read. A 200 then fails as a read error, while a 500 is still reported by its status.
// Neither counts as a dead node.
TEST_F(ClientTest, BodyCutOffKeepsTheConnection) {
  const struct {
    int status;
    std::string want;  // start of the error text
  } cases[] = {
      {200, "Get \""},
      {500, "elastic: Error 500 (Internal Server Error)"},
  };
  auto client = NewClient({}, 100ms);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    node_.Route("/stall", Answer{c.status, R"({"error":{"type":"x","reason":"y"}})", {}, true});
    Response resp;
    const Error err = Get(*client, "/stall", resp);
    EXPECT_THAT(err.text(), ::testing::StartsWith(c.want));
    EXPECT_EQ(resp.StatusCode, c.status);  // the header had arrived
    EXPECT_FALSE(client->Conns()[0]->IsDead());
  }
  EXPECT_TRUE(errors_->Take().empty());
}

// gzip of `data`, as a node sends an encoded answer.
std::string Gzipped(const std::string& data) {
  z_stream z{};
  // A window size of 15 plus 16 makes zlib write a gzip header and trailer in place of its own
  // format.
  EXPECT_EQ(deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound needs the initialised stream and gives an upper limit for the output. With that
  // much room one deflate call with Z_FINISH does all the work, so no loop is needed.
  std::string out(deflateBound(&z, data.size()), '\0');
  // The cast is needed because zlib may declare its input pointer non-const; deflate only reads
  // through it.
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // The buffer was sized for the worst case, so it is cut to the bytes really written.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// An answer beyond the client's limit fails its request as it passes the
// limit. The default limit counts the unpacked bytes of an encoded answer.
TEST_F(ClientTest, AnswerSizeLimit) {
  HttpSettings small{10s, false, nullptr};
  small.max_body_bytes = 1024;
  // The body is 2056 bytes, 2048 letters and 8 characters of JSON around them, against a limit of
  // 1024.
  node_.Route("/big", Answer{200, "{\"a\":\"" + std::string(2048, 'x') + "\"}", {}});
  Response resp;
  EXPECT_EQ(Get(*NewClient({SetHttpClient(small)}), "/big", resp).text(),
            "Get \"" + node_.URL() + "/big\": reply body exceeds the limit of 1024 bytes");
  // An answer that is too long gives no partial body, so a caller cannot mistake its beginning for
  // the whole.
  EXPECT_TRUE(resp.Body.empty());

  // One byte over the limit of 67108864 once unpacked, though far smaller on the wire. A limit
  // that counted the received bytes would let it pass.
  node_.Route("/bomb", Answer{200, Gzipped(std::string(kMaxAnswerBytes + 1, ' ')), {{"Content-Encoding", "gzip"}}});
  EXPECT_EQ(Get(*NewClient(), "/bomb", resp).text(),
            "Get \"" + node_.URL() + "/bomb\": reply body exceeds the limit of 67108864 bytes");
  // The counterpart: 1048576 spaces and `{}` unpack to 1048578 bytes, well within the default
  // limit.
  node_.Route("/fits", Answer{200, Gzipped(std::string(1 << 20, ' ') + "{}"), {{"Content-Encoding", "gzip"}}});
  EXPECT_FALSE(Get(*NewClient(), "/fits", resp));
}

TEST_F(ClientTest, RefusedConnectionMarksDead) {
  std::shared_ptr<Client> client;
  // Making the client succeeds although nothing listens on port 1, so the refusal surfaces only
  // with the first request.
  ASSERT_FALSE(NewSimpleClient({SetErrorLog(errors_), SetURL({"http://127.0.0.1:1"})}, client));
  Response resp;
  const Error err = Get(*client, "/", resp);
  EXPECT_THAT(err.text(), HasSubstr("Get \"http://127.0.0.1:1/\": "));
  // No header arrived, so the response has no status. That sets this case apart from the failures
  // that leave the connection alive.
  EXPECT_EQ(resp.StatusCode, 0);
  EXPECT_TRUE(client->Conns()[0]->IsDead());
  EXPECT_EQ(errors_->Take(), std::vector<std::string>{"elastic: http://127.0.0.1:1 is dead"});
}

TEST_F(ClientTest, CancellationDoesNotMarkDead) {
  node_.Hang("/_nodes/_local/stats");
  auto client = NewClient();
  // A context with a signal to close and no deadline, so only the cancellation can end the request
  // before the client's 10 seconds.
  Context ctx{Signal(), std::nullopt};
  Error err;
  std::thread t([&] {
    NodesStatsService svc(*client);
    svc.NodeId({"_local"});
    NodesStatsResponse stats;
    err = svc.Do(ctx, stats);
  });
  // Cancelling before the request arrived would test a different path, the one in
  // CancelledContextSendsNothing. Waiting for the arrival makes sure that a request in flight is
  // cut off.
  ASSERT_TRUE(node_.Arrivals().recv());  // the request is on the wire
  ctx.done->close();
  // `err` is written by the thread without a lock, so it may be read only after the join.
  t.join();
  EXPECT_EQ(err.text(), "Get \"" + node_.URL() + "/_nodes/_local/stats\": context canceled");
  // The error is wrapped with the method and address, so the cancellation's code is found at its
  // root.
  EXPECT_EQ(err.root().code(), kErrCanceled);
  EXPECT_FALSE(client->Conns()[0]->IsDead());
  EXPECT_EQ(client->Conns()[0]->Failures(), 0);
  EXPECT_TRUE(errors_->Take().empty());

  Response resp;
  // After a time-out of the client's own the next request would be refused while the connection is
  // revived. Here it succeeds at once, since the connection was never marked dead.
  EXPECT_FALSE(Get(*client, "/", resp));  // the connection serves the next request
}

TEST_F(ClientTest, DeadlineDoesNotMarkDead) {
  node_.Hang("/_nodes/_local/stats");
  auto client = NewClient();
  Response resp;
  // The caller's 50 ms end long before the client's 10 seconds, so the context is what stops the
  // request.
  const Error err = Get(*client, "/_nodes/_local/stats", resp, Context::WithTimeout(50ms));
  EXPECT_EQ(err.text(), "Get \"" + node_.URL() + "/_nodes/_local/stats\": context deadline exceeded");
  EXPECT_FALSE(client->Conns()[0]->IsDead());
}

// The context is already done when the request is made, so the client must return its error before
// anything reaches the node.
TEST_F(ClientTest, CancelledContextSendsNothing) {
  auto client = NewClient();
  Context ctx{Signal(), std::nullopt};
  ctx.done->close();
  Response resp;
  EXPECT_TRUE(IsContextError(Get(*client, "/", resp, ctx)));
  EXPECT_TRUE(node_.Requests().empty());
  EXPECT_FALSE(client->Conns()[0]->IsDead());
}

TEST_F(ClientTest, ConnectionIsKeptAlive) {
  auto client = NewClient();
  NodesStatsService svc(*client);
  svc.NodeId({"_local"});
  NodesStatsResponse stats;
  ASSERT_FALSE(svc.Do(Context{}, stats));
  ASSERT_FALSE(svc.Do(Context{}, stats));
  const auto reqs = node_.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The same port on the client's side means that both requests travelled over one TCP connection.
  EXPECT_EQ(reqs[0].remote_port, reqs[1].remote_port);
}

// An answer that cannot be parsed is an error for the caller but no mark against the connection.
// The version query, which reads the root path, must fail on HTML as well.
TEST_F(ClientTest, MalformedAnswers) {
  node_.Route("/_nodes/_local/stats", Answer{200, "{\"nodes\": {", {}});
  node_.Route("/", Answer{200, "<html>", {}});
  auto client = NewClient();
  NodesStatsService svc(*client);
  svc.NodeId({"_local"});
  NodesStatsResponse stats;
  EXPECT_TRUE(svc.Do(Context{}, stats));
  EXPECT_FALSE(client->Conns()[0]->IsDead());  // the node answered

  std::string version;
  EXPECT_TRUE(client->ElasticsearchVersion(node_.URL(), version));
}

// One number of the wrong kind fails the whole answer; the fraction is neither cut to 1 nor
// skipped.
TEST_F(ClientTest, ThreadPoolQueueWithAFractionFailsTheAnswer) {
  node_.Route("/_nodes/_local/stats", Answer{200, R"({"nodes":{"n1":{"thread_pool":{"search":{"queue":1.5}}}}})", {}});
  auto client = NewClient();
  NodesStatsService svc(*client);
  svc.NodeId({"_local"});
  NodesStatsResponse stats;
  EXPECT_THAT(svc.Do(Context{}, stats).text(), HasSubstr("cannot unmarshal number 1.5"));
}

TEST_F(ClientTest, RealNodeAnswers) {
  const auto dir = lk::testing::FixturesDir();
  if (dir.empty()) GTEST_SKIP() << "../shared/fixtures is absent";
  auto client = NewClient();
  NodesStatsService svc(*client);
  svc.NodeId({"_local"});
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "es-nodestats")) {
    SCOPED_TRACE(entry.path().filename().string());
    node_.Route("/_nodes/_local/stats", Answer{200, lk::testing::ReadFile(entry.path()), {}});
    // Declared inside the loop, so no node from one file can linger in the result of the next.
    NodesStatsResponse stats;
    const Error err = svc.Do(Context{}, stats);
    EXPECT_FALSE(err) << err.text();
    EXPECT_EQ(stats.Nodes.size(), 1u);
    ++files;
  }
  // With an empty folder the loop would check nothing and the test would pass.
  EXPECT_GT(files, 0);
}

TEST_F(ClientTest, Ping) {
  auto client = NewClient();
  std::string version;
  ASSERT_FALSE(client->ElasticsearchVersion(node_.URL(), version));
  EXPECT_EQ(version, "6.8.23");

  PingService head(*client);
  // A HEAD reply has no body, so the ping reports its status but leaves the result empty. The
  // options set here must show up as query parameters.
  head.URL(node_.URL()).HttpHeadOnly(true).Pretty(true).Timeout("1s");
  std::optional<PingResult> result;
  int status = 0;
  ASSERT_FALSE(head.Do(Context{}, result, status));
  EXPECT_EQ(status, 200);
  EXPECT_FALSE(result);
  EXPECT_EQ(node_.Requests().back().method, "HEAD");
  EXPECT_EQ(node_.Requests().back().target, "/?pretty=true&timeout=1s");

  // A refused login is not a connection, although its body is JSON.
  node_.RequireAuth("elastic", "secret");
  PingService ping(*client);
  ping.URL(node_.URL());
  // A 401 is returned as an error with the status filled in and no result, and the version query,
  // which asks the same path, fails too.
  const Error err = ping.Do(Context{}, result, status);
  EXPECT_EQ(err.text(),
            "elastic: Error 401 (Unauthorized): missing authentication credentials for REST request [/] "
            "[type=security_exception]");
  EXPECT_EQ(status, 401);
  EXPECT_FALSE(result);
  EXPECT_TRUE(client->ElasticsearchVersion(node_.URL(), version));
  EXPECT_TRUE(infos_->Take().empty());  // the ping logs nothing
}

// Other error statuses with a JSON body still count as an answer.
TEST_F(ClientTest, PingTakesOtherErrorStatusesWithJSON) {
  auto client = NewClient();
  // Differs from the refused login above only in the status: a 403 with a JSON body returns no
  // error, and the caller learns of it through `status`.
  node_.Route("/", Answer{403, R"({"error":{"type":"security_exception","reason":"no"},"status":403})", {}});
  PingService ping(*client);
  ping.URL(node_.URL());
  std::optional<PingResult> result;
  int status = 0;
  ASSERT_FALSE(ping.Do(Context{}, result, status));
  EXPECT_EQ(status, 403);
  EXPECT_TRUE(result);
}

TEST(ClientZoneTest, RequestsReachAnIPv6NodeNamedWithAZone) {
  // The node listens on the IPv6 loopback; hosts without one skip the test, as it could not
  // connect at all.
  FakeNode node(FakeNode::Options{.host = "::1"});
  if (!node.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  // A numeric zone: the loopback's address takes one without a link-local prefix.
  const std::string url = "http://[::1%251]:" + std::to_string(node.port());
  std::shared_ptr<Client> client;
  ASSERT_FALSE(NewSimpleClient({SetURL({url}), SetHttpClient(HttpSettings{10s, false, nullptr})}, client));
  // A URL writes the percent sign before a zone as `%25`, so `%251` means zone 1. The client keeps
  // the address in this escaped form.
  EXPECT_EQ(client->URLs(), std::vector<std::string>{url});
  NodesStatsService svc(*client);
  svc.NodeId({"_local"});
  NodesStatsResponse stats;
  const Error err = svc.Do(Context{}, stats);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(stats.ClusterName, "test-cluster");
}

// The plugin names come from the cluster statistics and are compared with regard to case. Required
// plugins are checked while the client is made, so a missing one fails NewSimpleClient itself.
TEST_F(ClientTest, PluginsAndRequiredPlugins) {
  auto client = NewClient();
  std::vector<std::string> plugins;
  ASSERT_FALSE(client->Plugins(plugins));
  EXPECT_EQ(plugins, (std::vector<std::string>{"analysis-icu", "repository-s3"}));
  EXPECT_TRUE(client->HasPlugin("analysis-icu"));
  EXPECT_FALSE(client->HasPlugin("Analysis-ICU"));
  EXPECT_EQ(node_.Requests().back().target, "/_cluster/stats");

  std::shared_ptr<Client> required;
  EXPECT_FALSE(NewSimpleClient({SetURL({node_.URL()}), SetRequiredPlugins({"repository-s3"})}, required));
  EXPECT_EQ(NewSimpleClient({SetURL({node_.URL()}), SetRequiredPlugins({"x-pack"})}, required).text(),
            "elastic: plugin x-pack not found");

  node_.Route("/_cluster/stats", Answer{500, "", {}});
  EXPECT_EQ(client->Plugins(plugins).text(), "elastic: Error 500 (Internal Server Error)");
  // The list still held two names from the first call, so this shows that a failed call clears it.
  // HasPlugin has no way to report the error and answers false.
  EXPECT_TRUE(plugins.empty());
  EXPECT_FALSE(client->HasPlugin("analysis-icu"));
}

// Allows one more try without a delay after the first failure and refuses from the second on. The
// attempt numbers are kept so that a test can see how often it was asked.
class RetryOnce : public Retrier {
 public:
  RetryDecision Retry(const Context&, int attempt, const Error& err) override {
    std::lock_guard<std::mutex> lk(mu);
    attempts.push_back(attempt);
    return {Duration(0), attempt == 1, Error()};
  }
  std::mutex mu;
  std::vector<int> attempts;
};

TEST_F(ClientTest, RetrierMovesToTheNextConnection) {
  std::shared_ptr<Client> client;
  // The order of the addresses matters: the first refuses connections and the second is the live
  // node, so the request succeeds only by moving on.
  ASSERT_FALSE(NewSimpleClient({SetErrorLog(errors_), SetURL({"http://127.0.0.1:1", node_.URL()})}, client));
  auto retrier = std::make_shared<RetryOnce>();
  PerformRequestOptions opt;
  opt.method = "GET";
  opt.path = "/";
  opt.retrier = retrier;
  Response resp;
  ASSERT_FALSE(client->PerformRequest(Context{}, opt, resp));
  EXPECT_EQ(resp.StatusCode, 200);
  EXPECT_EQ(retrier->attempts, std::vector<int>{1});
  // A failure that the retrier answers with another try does not mark the connection dead, unlike
  // the refusal in RefusedConnectionMarksDead, where no retrier is set.
  EXPECT_FALSE(client->Conns()[0]->IsDead());  // retried, not given up
  EXPECT_TRUE(errors_->Take().empty());
}

// The threads share one client, while each has its own service and result. Failures are counted in
// an atomic and checked after the joins.
TEST_F(ClientTest, ConcurrentRequests) {
  auto client = NewClient();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      NodesStatsService svc(*client);
      svc.NodeId({"_local"});
      NodesStatsResponse stats;
      for (int j = 0; j < 5; ++j) {
        if (svc.Do(Context{}, stats)) ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  // 4 threads with 5 requests each make 20; a higher count would mean that something was sent
  // twice.
  EXPECT_EQ(node_.Requests().size(), 20u);
}

TEST_F(ClientTest, Stop) {
  auto client = NewClient();
  EXPECT_TRUE(client->IsRunning());
  client->Stop();
  // A second Stop must do nothing: the log below holds one line for the two calls.
  client->Stop();
  EXPECT_FALSE(client->IsRunning());
  EXPECT_EQ(infos_->Take(), std::vector<std::string>{"elastic: client stopped"});
}

}  // namespace
}  // namespace lk::elastic
