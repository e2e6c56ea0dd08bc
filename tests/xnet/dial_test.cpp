// The name lookup of a dial: bounded by the dial's time-out, the context and
// the request's overall limit, even when the lookup itself hangs.
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "log/capture.h"
#include "xnet/dial.h"
#include "xnet/servers.h"
#include "xnet/transport.h"

namespace lk::xnet {
namespace {

using namespace std::chrono_literals;

// A lookup that hangs until released and then answers 127.0.0.1 (through
// getaddrinfo, so that the dial's helper has a real result to free).
class DialLookupTest : public log::testing::LogTest {
 protected:
  void SetUp() override {
    LogTest::SetUp();
    SetLookupForTesting([count = count_, started = started_, finished = finished_, release = release_](
                            const char* host, const char* service, const addrinfo* hints, addrinfo** res) {
      ++*count;
      started.try_send(host);
      release.recv();
      addrinfo numeric = *hints;
      numeric.ai_flags |= AI_NUMERICHOST;
      const int rc = getaddrinfo("127.0.0.1", service, &numeric, res);
      finished.try_send(host);
      return rc;
    });
  }
  void TearDown() override {
    // Every hanging lookup ends once released; its helper drops the result.
    release_.close();
    for (int i = 0; i < *count_; ++i) finished_.recv();
    SetLookupForTesting(nullptr);
    LogTest::TearDown();
  }

  std::shared_ptr<std::atomic<int>> count_ = std::make_shared<std::atomic<int>>(0);
  Chan<std::string> started_{16};
  Chan<std::string> finished_{16};
  Signal release_;
};

TEST_F(DialLookupTest, TimeOutEndsAHangingLookup) {
  const struct {
    const char* name;
    Duration ctxTimeout;  // zero: a context without deadline
    Duration dialTimeout;
  } cases[] = {
      {"the dial's time-out", Duration::zero(), 50ms},
      {"the context's deadline", 50ms, kDialTimeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Context ctx = c.ctxTimeout > Duration::zero() ? Context::WithTimeout(c.ctxTimeout) : Context{};
    Conn conn;
    EXPECT_EQ(Dial(&ctx, "tcp", "slow.test:80", c.dialTimeout, Duration::zero(), conn).text(),
              "dial tcp: lookup slow.test: i/o timeout");
    EXPECT_EQ(conn.fd, -1);
  }

  // Released, the lookup's answer is used.
  release_.close();
  testing::WebServer server;
  Conn conn;
  ASSERT_FALSE(Dial(nullptr, "tcp", "slow.test:" + std::to_string(server.port()), 1s, Duration::zero(), conn));
  EXPECT_GE(conn.fd, 0);
  close(conn.fd);
}

TEST_F(DialLookupTest, CancelledContextEndsAHangingLookup) {
  Context ctx{Signal(), std::nullopt};
  Error err;
  std::thread dial([&] {
    Conn conn;
    err = DirectDialer()->Dial(ctx, "tcp", "slow.test:80", conn);
  });
  ASSERT_EQ(started_.recv(), "slow.test");
  ctx.done->close();
  dial.join();
  EXPECT_EQ(err.text(), "dial tcp: lookup slow.test: operation was canceled");
}

TEST_F(DialLookupTest, RequestLimitEndsAHangingLookup) {
  Transport t(Transport::Settings{});
  Request req;
  req.url = "http://slow.test/x";
  req.timeout = 100ms;
  Response resp;
  EXPECT_EQ(t.RoundTrip(Context{}, req, resp).text(),
            R"(Get "http://slow.test/x": request timed out after 100ms (Client.Timeout exceeded while awaiting headers))");
}

}  // namespace
}  // namespace lk::xnet
