/*
 * Runs the fake Elasticsearch node in-process on a loopback port and talks to it with a real HTTP
 * client. The fixture gives the node a fake clock, starts it and creates clients for the port it
 * got, so Start has to come before any request. Tests change its behaviour either through the
 * options before the start or through the /_fake/mode path while it runs. Requests that get no
 * answer show up as an empty client result, not as a status.
 */
#include "fake-es/node.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <simdjson.h>

#include <thread>

#include "fake-es/advance.h"

namespace lk::fake_es {
namespace {

using ::testing::HasSubstr;

// An array and not a pointer, because the malformed case takes sizeof of it to find its length.
// The names in it, "prod" and "node-1", are expected again in the banner and the cluster answers.
const char kStats[] =
    R"({"_nodes":{"total":1},"cluster_name":"prod","nodes":{"abc":{"timestamp":1000,"name":"node-1",)"
    R"("indices":{"search":{"query_total":7,"query_current":1}}}}})";

bool IsJson(const std::string& s) {
  simdjson::dom::parser p;
  return !p.parse(s).error();
}

class FakeNodeTest : public ::testing::Test {
 protected:
  // Creates the node from the options and starts it on port 0, so that the system picks a free
  // port, which is stored in port_. A failed ASSERT returns from this helper only, not from the
  // test.
  void Start(NodeOptions opts) {
    opts.clock = &clock_;
    ASSERT_FALSE(FakeNode::New(std::move(opts), node_));
    ASSERT_FALSE(node_->Start("127.0.0.1", 0, port_));
    ASSERT_GT(port_, 0);
  }
  NodeOptions Options() {
    NodeOptions opts;
    opts.stats = kStats;
    return opts;
  }
  // Makes a new client on each call, so requests made this way do not share a connection. Needs
  // port_ to be set by Start.
  httplib::Client Client() { return httplib::Client("127.0.0.1", port_); }
  void SetMode(const std::string& mode) {
    auto res = Client().Post("/_fake/mode?mode=" + mode);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    ASSERT_EQ(res->body, R"({"mode":")" + mode + R"("})");
  }

  // Declared before node_, so it is destroyed after it: the node is given a pointer to this clock.
  FakeClock clock_{TimePoint(std::chrono::seconds(1700000000))};
  std::unique_ptr<FakeNode> node_;
  int port_ = 0;
};

TEST_F(FakeNodeTest, Paths) {
  Start(Options());
  auto c = Client();
  auto banner = c.Get("/");
  ASSERT_TRUE(banner);
  EXPECT_EQ(banner->status, 200);
  EXPECT_EQ(banner->get_header_value("Content-Type"), "application/json; charset=UTF-8");
  EXPECT_EQ(banner->body, node_->Banner());
  EXPECT_THAT(banner->body, HasSubstr(R"("name":"node-1","cluster_name":"prod",)"));
  EXPECT_THAT(banner->body, HasSubstr(R"("version":{"number":"7.13.1",)"));
  // The part after "stats" may be one metric list, escaped or not, or several segments; the answer
  // is the full statistics regardless.
  for (const char* path : {"/_nodes/_local/stats", "/_nodes/_local/stats/jvm%2Cos", "/_nodes/_local/stats/a/b"}) {
    auto stats = c.Get(path);
    ASSERT_TRUE(stats) << path;
    EXPECT_EQ(stats->status, 200) << path;
    EXPECT_EQ(stats->body, kStats) << path;
  }
  auto cluster = c.Get("/_cluster/stats");
  ASSERT_TRUE(cluster);
  EXPECT_EQ(cluster->status, 200);
  EXPECT_TRUE(IsJson(cluster->body));
  EXPECT_THAT(cluster->body, HasSubstr(R"("plugins":[{"name":"analysis-icu",)"));
  auto health = c.Get("/_cluster/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_TRUE(IsJson(health->body));
  EXPECT_THAT(health->body, HasSubstr(R"({"cluster_name":"prod","status":"green",)"));
  auto missing = c.Get("/_nodes/other/stats");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(FakeNodeTest, AdvancesWithTheClock) {
  NodeOptions opts = Options();
  opts.advance = true;
  Start(opts);
  // The clock moves after the start, and only whole seconds count: 2500 ms age the statistics by
  // 2. The timestamp becomes 1000 + 2000 = 3000 and query_total 7 + 2 = 9, while query_current
  // stays 1.
  clock_.Advance(std::chrono::milliseconds(2500));
  auto res = Client().Get("/_nodes/_local/stats");
  ASSERT_TRUE(res);
  std::string want;
  ASSERT_FALSE(Advance(kStats, 2, want));
  EXPECT_EQ(res->body, want);
  EXPECT_THAT(res->body, HasSubstr(R"("timestamp":3000,)"));
  EXPECT_THAT(res->body, HasSubstr(R"("query_total":9,"query_current":1)"));
}

TEST_F(FakeNodeTest, StaysWithoutAdvance) {
  Start(Options());
  clock_.Advance(std::chrono::seconds(10));
  auto res = Client().Get("/_nodes/_local/stats");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, kStats);
}

TEST_F(FakeNodeTest, BasicAuth) {
  NodeOptions opts = Options();
  opts.user = "elastic";
  opts.password = "s3cret";
  Start(opts);
  // A header that is not Basic is answered like a missing one, whereas wrong credentials name the
  // user. The reason repeats the requested path. The control path answers without credentials even
  // when a user is set.
  const struct {
    const char* what;
    std::string path;
    httplib::Headers headers;
    int status;
    std::string reason;  // of a 401
  } cases[] = {
      {"no credentials", "/", {}, 401, "missing authentication credentials for REST request [/]"},
      {"wrong password", "/_nodes/_local/stats", {httplib::make_basic_authentication_header("elastic", "x")}, 401,
       "unable to authenticate user [elastic] for REST request [/_nodes/_local/stats]"},
      {"not basic", "/", {{"Authorization", "Bearer t"}}, 401,
       "missing authentication credentials for REST request [/]"},
      {"right", "/_cluster/stats", {httplib::make_basic_authentication_header("elastic", "s3cret")}, 200, ""},
      {"control needs none", "/_fake/mode", {}, 200, ""},
  };
  for (const auto& c : cases) {
    auto res = Client().Get(c.path, c.headers);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    if (c.status != 401) continue;
    EXPECT_EQ(res->get_header_value("WWW-Authenticate"), R"(Basic realm="security" charset="UTF-8")") << c.what;
    EXPECT_TRUE(IsJson(res->body)) << c.what;
    EXPECT_THAT(res->body, HasSubstr(R"("type":"security_exception","reason":")" + c.reason + "\"")) << c.what;
    EXPECT_THAT(res->body, HasSubstr(R"("status":401})")) << c.what;
  }
}

TEST_F(FakeNodeTest, Modes) {
  Start(Options());
  // The modes run in sequence on one node, so each entry also shows that the previous mode leaves
  // nothing behind. A null check means that the status, or the lack of an answer, is enough.
  const struct {
    const char* mode;
    int status;  // 0: no answer
    std::function<void(const std::string& banner, const std::string& stats)> check;
  } cases[] = {
      {"ok", 200,
       [&](const std::string& banner, const std::string& stats) {
         EXPECT_EQ(banner, node_->Banner());
         EXPECT_EQ(stats, kStats);
       }},
      {"500", 500,
       [](const std::string& banner, const std::string& stats) {
         EXPECT_TRUE(IsJson(stats));
         EXPECT_THAT(stats, HasSubstr(R"("status":500})"));
         EXPECT_EQ(banner, stats);
       }},
      {"malformed", 200,
       [&](const std::string& banner, const std::string& stats) {
         // Half of the text, not counting the terminating zero that sizeof includes, is a cut-off
         // JSON document.
         EXPECT_EQ(stats, std::string(kStats).substr(0, (sizeof kStats - 1) / 2));
         EXPECT_FALSE(IsJson(stats));
         EXPECT_FALSE(IsJson(banner));
       }},
      {"empty", 200,
       [&](const std::string& banner, const std::string& stats) {
         EXPECT_EQ(stats, R"({"nodes":{}})");
         EXPECT_EQ(banner, node_->Banner());
       }},
      {"refuse", 0, nullptr},
      {"ok", 200, nullptr},  // and back
  };
  for (const auto& c : cases) {
    // The switch has to work in whatever mode the entry before has set: the last "ok" is requested
    // while the node refuses other requests.
    SetMode(c.mode);
    auto banner = Client().Get("/");
    auto stats = Client().Get("/_nodes/_local/stats");
    if (c.status == 0) {
      EXPECT_FALSE(banner) << c.mode;
      EXPECT_FALSE(stats) << c.mode;
      continue;
    }
    ASSERT_TRUE(banner) << c.mode;
    ASSERT_TRUE(stats) << c.mode;
    EXPECT_EQ(banner->status, c.status) << c.mode;
    EXPECT_EQ(stats->status, c.status) << c.mode;
    if (c.check) c.check(banner->body, stats->body);
  }
}

TEST_F(FakeNodeTest, UnknownModeIsRefused) {
  Start(Options());
  auto res = Client().Post("/_fake/mode?mode=down");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_THAT(res->body, HasSubstr("unknown mode [down]"));
  // A refused switch leaves the mode as it was, both in the object and in what the control path
  // reports.
  EXPECT_EQ(node_->mode(), Mode::Ok);
  auto get = Client().Get("/_fake/mode");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body, R"({"mode":"ok"})");
}

TEST_F(FakeNodeTest, ModeFromOptions) {
  NodeOptions opts = Options();
  opts.mode = Mode::Refuse;
  Start(opts);
  EXPECT_FALSE(Client().Get("/"));
}

// A hanging request ends, without an answer, when the mode changes or the
// node stops.
TEST_F(FakeNodeTest, Hang) {
  Start(Options());
  SetMode("hang");
  // The stop comes second because the node is not started again after it.
  for (const bool by_stop : {false, true}) {
    // Starts as true, so the check below passes only if the request ended and stored its empty
    // result.
    bool answered = true;
    std::thread request([&] { answered = static_cast<bool>(Client().Get("/_nodes/_local/stats")); });
    // Without this wait the mode could change before the request arrives, and it would then get a
    // normal answer.
    node_->WaitForHanging(1);
    if (by_stop) {
      node_->Stop();
    } else {
      SetMode("ok");
    }
    // The join also makes it valid to read answered, which the other thread writes.
    request.join();
    EXPECT_FALSE(answered) << by_stop;
    if (!by_stop) {
      SetMode("hang");
    }
  }
}

// Stop returns while a client still holds an idle keep-alive connection.
TEST_F(FakeNodeTest, StopClosesIdleConnections) {
  Start(Options());
  auto c = Client();
  c.set_keep_alive(true);
  // Opens the connection that the client then keeps; it is idle when the node stops.
  ASSERT_TRUE(c.Get("/"));
  node_->Stop();
  EXPECT_FALSE(c.Get("/"));
}

TEST(FakeNodeNew, RefusesBadStatistics) {
  // Covers text that is not JSON, JSON that is not an object, and extra text after a complete
  // object. In each case New returns an error and leaves the pointer empty.
  for (const char* stats : {"", "[1,2]", "{", R"({"nodes":{}} x)"}) {
    NodeOptions opts;
    opts.stats = stats;
    std::unique_ptr<FakeNode> node;
    EXPECT_TRUE(FakeNode::New(opts, node)) << stats;
    EXPECT_FALSE(node) << stats;
  }
}

TEST(FakeNodeModes, Names) {
  for (Mode m : {Mode::Ok, Mode::Refuse, Mode::Hang, Mode::Error500, Mode::Malformed, Mode::Empty}) {
    Mode back = Mode::Ok;
    ASSERT_TRUE(ParseMode(ModeName(m), back)) << ModeName(m);
    EXPECT_EQ(back, m);
  }
  // Starts from a mode other than the default, so a failed parse that still wrote Ok would be
  // noticed. Names are case-sensitive: "ok" is known, "OK" is not.
  Mode m = Mode::Hang;
  EXPECT_FALSE(ParseMode("OK", m));
  EXPECT_EQ(m, Mode::Hang);
}

}  // namespace
}  // namespace lk::fake_es
