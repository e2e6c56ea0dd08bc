// The SOCKS5 client against a scripted proxy, the per-host choice, and the
// dialers built from URLs and the environment.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/testsupport.h"
#include "xnet/proxy/proxy.h"

namespace lk::xnet::proxy {
namespace {

using namespace std::chrono_literals;

// Takes ints so that values such as 0xff can be listed without a narrowing error. Appending one
// char at a time keeps zero bytes, which a C string would end at.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += char(c);
  return s;
}

// One connection of a SOCKS5 server played from a script: each step reads
// exactly `read` bytes, then writes `write`. After the steps the server
// echoes (kEcho), reads until the client closes (kDrain) or closes at once
// (kClose). Everything it read is the transcript.
class ScriptedProxy {
 public:
  // The read count has to equal what the client sends before it waits for an answer. If it is
  // larger, both sides wait for each other until the client gives up.
  struct Step {
    size_t read;
    std::string write;
  };
  enum class After { kDrain, kEcho, kClose };

  // Binds to port 0, so the kernel picks a free port, and getsockname reads it back for Addr().
  // The socket listens before the constructor returns, so a client can connect even if the thread
  // has not reached accept yet.
  ScriptedProxy(std::vector<Step> steps, After after) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(listen(listen_, 1), 0);
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, because Serve uses listen_. The steps are moved into the lambda, so they
    // outlive the constructor's parameter.
    thread_ = std::thread([this, steps = std::move(steps), after] { Serve(steps, after); });
  }
  // The shutdown wakes an accept that no client has answered; without it the join would hang. The
  // descriptor is closed only after the join, so the thread never works on a number that has been
  // reused.
  ~ScriptedProxy() {
    shutdown(listen_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(listen_);
  }
  std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }
  // Waits for the connection to end.
  const std::string& Transcript() {
    // The join also orders the thread's writes to got_ before this read, so no lock is needed.
    // With kDrain or kEcho the client's end must be closed first, or this blocks; it also blocks
    // if nobody ever connected.
    if (thread_.joinable()) thread_.join();
    return got_;
  }

 private:
  void Serve(const std::vector<Step>& steps, After after) {
    const int fd = accept(listen_, nullptr, nullptr);
    // Reached when the destructor shuts the listening socket down before any client came.
    if (fd < 0) return;
    char buf[512];
    for (const Step& s : steps) {
      // TCP may deliver a message in pieces, so this loops until the step's count is reached.
      // Asking for no more than what is left keeps bytes of the next step out of this one.
      for (size_t left = s.read; left > 0;) {
        const ssize_t n = read(fd, buf, std::min(left, sizeof buf));
        // The client closed early or the read failed: the remaining steps are dropped and the
        // transcript keeps what came so far.
        if (n <= 0) return (void)close(fd);
        got_.append(buf, n);
        left -= n;
      }
      // An empty write stands for a server that does not answer. MSG_NOSIGNAL matters because the
      // client may be gone already, and SIGPIPE would end the whole test program.
      if (!s.write.empty()) send(fd, s.write.data(), s.write.size(), MSG_NOSIGNAL);
    }
    if (after != After::kClose) {
      // Reading on until the client closes puts anything sent after the script into the
      // transcript, so a client that talks on after a failure is caught.
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
        got_.append(buf, n);
        if (after == After::kEcho) send(fd, buf, n, MSG_NOSIGNAL);
      }
    }
    close(fd);
  }

  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Written by the thread alone; read it through Transcript(), which joins first.
  std::string got_;
};

// A greeting is the version 5, the number of methods offered, then the methods: 0 for no
// authentication, 2 for username and password.
const std::string kNoAuthGreeting = Bytes({5, 1, 0});
const std::string kBothGreeting = Bytes({5, 2, 0, 2});
// Version 5, the connect command, a reserved zero, type 1 for IPv4, the four address bytes, then
// the port with its high byte first.
const std::string kConnect10_1_2_3_80 = Bytes({5, 1, 0, 1, 10, 1, 2, 3, 0, 80});
const std::string kOkReply = Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x1f, 0x90});

// Each row checks both sides of a handshake: the error the dialer returns and the exact bytes it
// sent. Step lengths follow from the message: for db.example:9200 the request is 5 bytes up to the
// name's length, 10 of name and 2 of port (0x23f0), so 17; for IPv6 it is 4 + 16 + 2 = 22.
TEST(Socks5Test, Exchanges) {
  using Step = ScriptedProxy::Step;
  using After = ScriptedProxy::After;
  // One more than the 255 a one-byte length can hold. As a host it fails the dial after the
  // greeting; as a user name it keeps the login from being offered, so only method 0 goes out.
  const std::string longName(256, 'a');
  const struct {
    const char* name;
    std::string user, password, dest;
    std::vector<Step> steps;
    After after;
    std::string wantSent;
    std::string wantErr;  // "@" stands for the proxy's address; empty: success
  } cases[] = {
      {"no credentials", "", "", "10.1.2.3:80", {{3, Bytes({5, 0})}, {10, kOkReply}}, After::kDrain,
       kNoAuthGreeting + kConnect10_1_2_3_80, ""},
      {"user with an empty password", "u", "", "10.1.2.3:80",
       {{4, Bytes({5, 2})}, {4, Bytes({1, 0})}, {10, kOkReply}}, After::kDrain,
       kBothGreeting + Bytes({1, 1, 'u', 0}) + kConnect10_1_2_3_80, ""},
      {"credentials the server does not ask for", "u", "p", "10.1.2.3:80", {{4, Bytes({5, 0})}, {10, kOkReply}},
       After::kDrain, kBothGreeting + kConnect10_1_2_3_80, ""},
      {"a host name, bound address as a name", "", "", "db.example:9200",
       {{3, Bytes({5, 0})}, {17, Bytes({5, 0, 0, 3, 5, 'a', 'b', 'c', 'd', 'e', 0, 1})}}, After::kDrain,
       kNoAuthGreeting + Bytes({5, 1, 0, 3, 10}) + "db.example" + Bytes({0x23, 0xf0}), ""},
      {"IPv6, bound address IPv6", "", "", "[::1]:443",
       {{3, Bytes({5, 0})}, {22, Bytes({5, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1})}},
       After::kDrain,
       kNoAuthGreeting + Bytes({5, 1, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0xbb}), ""},
      {"IPv4-mapped IPv6", "", "", "[::ffff:10.1.2.3]:80", {{3, Bytes({5, 0})}, {10, kOkReply}}, After::kDrain,
       kNoAuthGreeting + kConnect10_1_2_3_80, ""},
      {"host name too long", "", "", longName + ":80", {{3, Bytes({5, 0})}}, After::kDrain, kNoAuthGreeting,
       "proxy: destination hostname too long: " + longName},
      {"unexpected version", "", "", "10.1.2.3:80", {{3, Bytes({4, 0})}}, After::kDrain, kNoAuthGreeting,
       "proxy: SOCKS5 proxy at @ has unexpected version 4"},
      {"no acceptable method", "", "", "10.1.2.3:80", {{3, Bytes({5, 0xff})}}, After::kDrain, kNoAuthGreeting,
       "proxy: SOCKS5 proxy at @ requires authentication"},
      // A method that was not offered: no login goes out.
      {"login chosen, none offered", "", "", "10.1.2.3:80", {{3, Bytes({5, 2})}}, After::kDrain, kNoAuthGreeting,
       "proxy: SOCKS5 proxy at @ chose authentication method 2, which was not offered"},
      {"login chosen, too long to offer", longName, "p", "10.1.2.3:80", {{3, Bytes({5, 2})}}, After::kDrain,
       kNoAuthGreeting, "proxy: SOCKS5 proxy at @ chose authentication method 2, which was not offered"},
      {"another method chosen", "u", "p", "10.1.2.3:80", {{4, Bytes({5, 1})}}, After::kDrain, kBothGreeting,
       "proxy: SOCKS5 proxy at @ chose authentication method 1, which was not offered"},
      {"login rejected", "u", "bad", "10.1.2.3:80", {{4, Bytes({5, 2})}, {7, Bytes({1, 1})}}, After::kDrain,
       kBothGreeting + Bytes({1, 1, 'u', 3, 'b', 'a', 'd'}), "proxy: SOCKS5 proxy at @ rejected username/password"},
      {"connection refused", "", "", "10.1.2.3:80", {{3, Bytes({5, 0})}, {10, Bytes({5, 5, 0, 1})}}, After::kDrain,
       kNoAuthGreeting + kConnect10_1_2_3_80, "proxy: SOCKS5 proxy at @ failed to connect: connection refused"},
      {"unknown address type", "", "", "10.1.2.3:80", {{3, Bytes({5, 0})}, {10, Bytes({5, 0, 0, 7})}},
       After::kDrain, kNoAuthGreeting + kConnect10_1_2_3_80, "proxy: got unknown address type 7 from SOCKS5 proxy at @"},
      {"closed before the greeting's answer", "", "", "10.1.2.3:80", {{3, ""}}, After::kClose, kNoAuthGreeting,
       "proxy: failed to read greeting from SOCKS5 proxy at @: EOF"},
      {"closed inside the greeting's answer", "", "", "10.1.2.3:80", {{3, Bytes({5})}}, After::kClose,
       kNoAuthGreeting, "proxy: failed to read greeting from SOCKS5 proxy at @: unexpected EOF"},
      {"closed before the login's answer", "u", "p", "10.1.2.3:80", {{4, Bytes({5, 2})}, {5, ""}}, After::kClose,
       kBothGreeting + Bytes({1, 1, 'u', 1, 'p'}),
       "proxy: failed to read authentication reply from SOCKS5 proxy at @: EOF"},
      {"closed before the connect reply", "", "", "10.1.2.3:80", {{3, Bytes({5, 0})}, {10, ""}}, After::kClose,
       kNoAuthGreeting + kConnect10_1_2_3_80, "proxy: failed to read connect reply from SOCKS5 proxy at @: EOF"},
      {"closed before the name's length", "", "", "10.1.2.3:80", {{3, Bytes({5, 0})}, {10, Bytes({5, 0, 0, 3})}},
       After::kClose, kNoAuthGreeting + kConnect10_1_2_3_80,
       "proxy: failed to read domain length from SOCKS5 proxy at @: EOF"},
      {"closed inside the bound address", "", "", "10.1.2.3:80", {{3, Bytes({5, 0})}, {10, Bytes({5, 0, 0, 1, 1})}},
       After::kClose, kNoAuthGreeting + kConnect10_1_2_3_80,
       "proxy: failed to read address from SOCKS5 proxy at @: unexpected EOF"},
      {"closed before the bound port", "", "", "10.1.2.3:80",
       {{3, Bytes({5, 0})}, {10, Bytes({5, 0, 0, 1, 1, 2, 3, 4})}}, After::kClose,
       kNoAuthGreeting + kConnect10_1_2_3_80, "proxy: failed to read port from SOCKS5 proxy at @: EOF"},
      {"port not a number", "", "", "10.1.2.3:http", {}, After::kDrain, "",
       "proxy: failed to parse port number: http"},
      {"port zero", "", "", "10.1.2.3:0", {}, After::kDrain, "", "proxy: port number out of range: 0"},
      {"port too large", "", "", "10.1.2.3:65536", {}, After::kDrain, "", "proxy: port number out of range: 65536"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The port rows have no steps and expect an empty transcript, yet the dialer must still
    // connect to the proxy before it rejects the port: Transcript() returns only after a
    // connection has come and ended.
    ScriptedProxy server(c.steps, c.after);
    Socks5 dialer(server.Addr(), c.user, c.password, DirectDialer());
    Conn conn;
    const Error err = dialer.Dial(Context{}, "tcp", c.dest, conn);
    std::string want = c.wantErr;
    // The proxy's port is known only at run time, so its address is filled in here. Only the first
    // "@" is replaced, so a row may hold one at most.
    if (const size_t at = want.find('@'); at != std::string::npos) want.replace(at, 1, server.Addr());
    EXPECT_EQ(err.text(), want);
    // On failure the dialer must have closed its socket itself and left fd at -1. On success the
    // descriptor belongs to the test, which has to close it before asking for the transcript, or
    // the draining server would never finish.
    if (err) {
      EXPECT_EQ(conn.fd, -1);
    } else {
      close(conn.fd);
    }
    EXPECT_EQ(server.Transcript(), c.wantSent);
  }
}

TEST(Socks5Test, ReplyCodesNameTheFailure) {
  const char* texts[] = {"general failure",  "connection forbidden", "network unreachable",
                         "host unreachable", "connection refused",   "TTL expired",
                         "command not supported", "address type not supported", "unknown error"};
  // Runs past the known codes: 9 and 10 both give the ninth text, as min(10, 9) - 1 is index 8,
  // "unknown error".
  for (int code = 1; code <= 10; ++code) {
    SCOPED_TRACE(code);
    // The reply stops after four bytes and the server stays open, so the client must report the
    // code without waiting for a bound address.
    ScriptedProxy server({{3, Bytes({5, 0})}, {10, Bytes({5, code, 0, 1})}}, ScriptedProxy::After::kDrain);
    Conn conn;
    EXPECT_EQ(Socks5(server.Addr(), "", "", DirectDialer()).Dial(Context{}, "tcp", "10.1.2.3:80", conn).text(),
              "proxy: SOCKS5 proxy at " + server.Addr() + " failed to connect: " + texts[std::min(code, 9) - 1]);
  }
}

TEST(Socks5Test, TheConnectionCarriesTheDestinationsTraffic) {
  ScriptedProxy server({{3, Bytes({5, 0})}, {10, kOkReply}}, ScriptedProxy::After::kEcho);
  Conn conn;
  // Uses "tcp4" to show that the dialer takes it as well as "tcp".
  ASSERT_FALSE(Socks5(server.Addr(), "", "", DirectDialer()).Dial(Context{}, "tcp4", "10.1.2.3:80", conn));
  ASSERT_EQ(send(conn.fd, "ping", 4, MSG_NOSIGNAL), 4);
  char buf[4];
  // Had the handshake left bytes of the proxy's reply unread, they would arrive here in front of
  // the echo.
  ASSERT_EQ(recv(conn.fd, buf, 4, MSG_WAITALL), 4);
  EXPECT_EQ(std::string(buf, 4), "ping");
  close(conn.fd);
  // The payload follows the connect request directly, so nothing was added between handshake and
  // traffic.
  EXPECT_EQ(server.Transcript(), kNoAuthGreeting + kConnect10_1_2_3_80 + "ping");
}

// A proxy that accepts and stays silent ends the exchange at the handshake
// limit or when the request's context ends, never later.
TEST(Socks5Test, ASilentProxyCannotHoldTheDial) {
  {
    ScriptedProxy server({}, ScriptedProxy::After::kDrain);
    Conn conn;
    // The fifth argument is the handshake limit. The context has no deadline, so the limit alone
    // ends this dial.
    EXPECT_EQ(Socks5(server.Addr(), "", "", DirectDialer(), 50ms).Dial(Context{}, "tcp", "10.1.2.3:80", conn).text(),
              "proxy: failed to read greeting from SOCKS5 proxy at " + server.Addr() + ": i/o timeout");
    // The greeting did go out, so the time-out struck while waiting for its answer, and the socket
    // was closed afterwards.
    EXPECT_EQ(server.Transcript(), kNoAuthGreeting);
  }
  {
    ScriptedProxy server({}, ScriptedProxy::After::kDrain);
    Context ctx{Signal(), std::nullopt};
    // The pause lets the dial get as far as reading the greeting's answer, the step named in the
    // expected text. The thread uses ctx by reference, so it must be joined before the block ends.
    std::thread cancel([&] {
      std::this_thread::sleep_for(50ms);
      ctx.done->close();
    });
    Conn conn;
    EXPECT_EQ(Socks5(server.Addr(), "", "", DirectDialer()).Dial(ctx, "tcp", "10.1.2.3:80", conn).text(),
              "proxy: failed to read greeting from SOCKS5 proxy at " + server.Addr() + ": operation was canceled");
    cancel.join();
  }
}

TEST(Socks5Test, ErrorsBeforeTheExchange) {
  Conn conn;
  // Nothing is expected to listen on port 1, so a dialer that connected before checking the
  // network type would return "connection refused" instead of this text.
  EXPECT_EQ(Socks5("127.0.0.1:1", "", "", DirectDialer()).Dial(Context{}, "udp", "10.1.2.3:80", conn).text(),
            "proxy: no support for SOCKS5 proxy connections of type udp");
  // The forward dialer's error comes back as it is.
  EXPECT_EQ(Socks5("127.0.0.1:1", "", "", DirectDialer()).Dial(Context{}, "tcp", "10.1.2.3:80", conn).text(),
            "dial tcp 127.0.0.1:1: connect: connection refused");
}

TEST(ProxyTest, FromURL) {
  const struct {
    std::string url;
    std::string wantAddr, wantUser, wantPassword;
    std::string wantErr;
  } cases[] = {
      {"socks5://10.0.0.5", "10.0.0.5:1080", "", "", ""},
      {"socks://u:p@10.0.0.5:1081", "10.0.0.5:1081", "u", "p", ""},
      {"socks5://u@[::1]", "[::1]:1080", "u", "", ""},
      {"socks5://10.0.0.5:0", "", "", "", "proxy: invalid port in 10.0.0.5:0"},
      {"socks5://10.0.0.5:65536", "", "", "", "proxy: invalid port in 10.0.0.5:65536"},
      {"socks5://h:", "", "", "", "proxy: invalid Host h:"},
      {"http://10.0.0.5:3128", "", "", "", "proxy: unknown scheme: http"},
      {"socks5:///path", "", "", "", "proxy: invalid URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    URL u;
    ASSERT_FALSE(ParseURL(c.url, u));
    std::shared_ptr<Dialer> d;
    EXPECT_EQ(FromURL(&u, DirectDialer(), d).text(), c.wantErr);
    if (c.wantErr.empty()) {
      // The accessors belong to Socks5, not to Dialer. The cast also proves the type, as it gives
      // null for another dialer.
      auto* s = dynamic_cast<Socks5*>(d.get());
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->addr(), c.wantAddr);
      EXPECT_EQ(s->user(), c.wantUser);
      EXPECT_EQ(s->password(), c.wantPassword);
    }
  }
  std::shared_ptr<Dialer> d;
  // A null URL gets the same error as a URL without a host.
  EXPECT_EQ(FromURL(nullptr, DirectDialer(), d).text(), "proxy: invalid URL");
}

class ProxyEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears the proxy variables before each test, so that settings of the machine running it
    // cannot change the outcome.
    for (const char* n : {"SOCKS_SERVER", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"}) env_.Set(n, std::nullopt);
  }
  lk::testing::ScopedEnv env_;
};

TEST_F(ProxyEnvironmentTest, FirstVariableNamingASocksProxyWins) {
  const struct {
    std::string socksServer, allProxy, allProxyLower;
    std::string wantAddr;  // empty: the direct dialer
  } cases[] = {
      {"10.0.0.5:1081", "", "", "10.0.0.5:1081"},
      {"", "socks5://10.0.0.6", "socks5://10.0.0.7", "10.0.0.6:1080"},
      {"", "http://10.0.0.6:3128", "socks5://10.0.0.7", "10.0.0.7:1080"},
      {"socks5://10.0.0.5:0", "", "10.0.0.7:9", "10.0.0.7:9"},
      {"", "http://10.0.0.6:3128", "", ""},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.socksServer + "|" + c.allProxy + "|" + c.allProxyLower);
    // Rows set empty texts instead of unsetting the variable, so an empty value must count as
    // absent too.
    env_.Set("SOCKS_SERVER", c.socksServer);
    env_.Set("ALL_PROXY", c.allProxy);
    env_.Set("all_proxy", c.allProxyLower);
    const std::shared_ptr<Dialer> d = FromEnvironment();
    if (c.wantAddr.empty()) {
      // Compares pointers, which relies on DirectDialer() returning the same shared object each
      // time.
      EXPECT_EQ(d, DirectDialer());
    } else {
      auto* s = dynamic_cast<Socks5*>(d.get());
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->addr(), c.wantAddr);
    }
  }
}

TEST_F(ProxyEnvironmentTest, NoProxyEntriesGoDirect) {
  env_.Set("SOCKS_SERVER", "10.0.0.5:1081");
  env_.Set("no_proxy", "ignored.example");
  // "*.corp.local" covers corp.local too, but not xcorp.local, while a plain name covers only
  // itself. A trailing dot is dropped, the malformed bad/99 does not stop the entries after it,
  // and names are compared with regard to case. An IPv4-mapped address matches an IPv4 network.
  env_.Set("NO_PROXY", "localhost, 127.0.0.0/8, *.corp.local, ::1, bad/99, exact.host., *.zone.example.");
  // With a no-proxy list the result is a PerHost that chooses by host; without one, the test above
  // gets the Socks5 itself.
  auto per = std::dynamic_pointer_cast<PerHost>(FromEnvironment());
  ASSERT_NE(per, nullptr);
  const struct {
    std::string host;
    bool direct;
  } cases[] = {
      {"127.0.0.1", true},      {"::1", true},           {"::ffff:127.0.0.9", true}, {"db.corp.local", true},
      {"corp.local", true},     {"xcorp.local", false},  {"localhost", true},        {"LOCALHOST", false},
      {"exact.host", true},     {"a.exact.host", false}, {"a.zone.example", true},   {"10.0.0.1", false},
      {"ignored.example", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    // Two booleans are compared, so hosts that must use the proxy are checked as strictly as those
    // that must not.
    EXPECT_EQ(per->DialerFor(c.host) == DirectDialer(), c.direct);
  }
  // A name is never matched against networks, nor an address against names.
  PerHost byName(nullptr, DirectDialer());
  // The default dialer is null, so a null result means that no entry matched. Unlike
  // "*.corp.local", an entry with just a leading dot is an ordinary name here: it matches
  // ".corp.local" itself and not x.corp.local.
  byName.AddFromString("10.0.0.1, .corp.local");
  EXPECT_EQ(byName.DialerFor("10.0.0.1"), DirectDialer());
  EXPECT_EQ(byName.DialerFor("x.corp.local"), nullptr);
  EXPECT_EQ(byName.DialerFor(".corp.local"), DirectDialer());
  Conn conn;
  EXPECT_EQ(byName.Dial(Context{}, "tcp", "10.0.0.1", conn).text(), "address 10.0.0.1: missing port in address");
}

}  // namespace
}  // namespace lk::xnet::proxy
