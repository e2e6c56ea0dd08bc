/*
 * Tests the aggregator clients behind one interface: a capture client for tests, a UDP client and
 * a unix-domain stream client. NewClient picks one from network and address. Sockets opened by the
 * test play the peer, so what arrives can be read back and compared. Writes report a byte count
 * and an Error that is true on failure. UDP sends one datagram per write, while the unix client
 * connects on its first write and again after its connection is lost.
 */
#include "aggregator/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "support/testsupport.h"

namespace lk::aggregator {
namespace {

// ---- client creation -------------------------------------------------------

TEST(NewClient, PicksTheClientByNetworkAndAddress) {
  // The address decides before the network does: the prefix "STA_test_" gives the capture client
  // with the rest as its Addr(), even for "tcp". With "auto", a path gives the stream client and
  // host:port gives UDP. Bad addresses return an error and leave the client null.
  const struct {
    std::string network;
    std::string address;
    std::string addr;  // Addr() of the client, or the error text
    bool packet;
    bool ok;
  } cases[] = {
      {"udp", "STA_test_dummy", "dummy", true, true},
      {"tcp", "STA_test_dummy", "dummy", true, true},  // any network
      {"udp", "127.0.0.1:8034", "127.0.0.1:8034", true, true},
      {"udp4", "127.0.0.1:8034", "127.0.0.1:8034", true, true},
      {"udp6", "[::1]:8034", "[::1]:8034", true, true},
      {"udp", "[::1]:8034", "[::1]:8034", true, true},
      {"udp", "localhost:8034", "127.0.0.1:8034", true, true},  // IPv4 preferred
      {"auto", "127.0.0.1:9", "127.0.0.1:9", true, true},
      {"auto", "/run/lk-aggregator/ipc.gob", "/run/lk-aggregator/ipc.gob", false, true},
      {"unix", "relative/ipc.gob", "relative/ipc.gob", false, true},
      {"auto", "", "address : missing port in address", false, false},
      {"udp", "127.0.0.1", "address 127.0.0.1: missing port in address", false, false},
      {"udp", "[::1", "address [::1: missing ']' in address", false, false},
      {"udp", "[::1]", "address [::1]: missing port in address", false, false},
      {"udp", "a:b:c", "address a:b:c: too many colons in address", false, false},
      {"udp", "127.0.0.1:nosuchservice", "address 127.0.0.1:nosuchservice: unknown port", false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.network + " " + c.address);
    std::unique_ptr<Client> client;
    const Error err = NewClient(c.network, c.address, client);
    if (!c.ok) {
      EXPECT_EQ(err.String(), c.addr);
      EXPECT_EQ(client, nullptr);
      continue;
    }
    // The macro returns from the whole test, so the null client is never used below.
    ASSERT_FALSE(err) << err.String();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->Addr(), c.addr);
    EXPECT_EQ(client->IsPacketOriented(), c.packet);
    EXPECT_FALSE(client->Close());
  }
}

TEST(NewClient, UDP6RefusesAnIPv4Destination) {
  std::unique_ptr<Client> client;
  // An error is expected here, not an exception: the network is known, only the address is of the
  // wrong family.
  EXPECT_TRUE(NewClient("udp6", "127.0.0.1:8034", client));
  EXPECT_EQ(client, nullptr);
}

// An unknown network throws, whereas a bad address is returned as an Error. "tcp" is accepted in
// the table above only because of the capture address.
TEST(NewClient, UnknownNetworkIsAProgrammingError) {
  for (const char* network : {"tcp", "unixgram", ""}) {
    std::unique_ptr<Client> client;
    try {
      NewClient(network, "127.0.0.1:8034", client);
      ADD_FAILURE() << "no exception for " << network;
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("unsupported network type: ") + network);
    }
  }
}

TEST(NewClient, SocketTypeNotSupportedIsRecognised) {
  EXPECT_TRUE(IsSocketTypeNotSupported(Error("socket type not supported by OS")));
  EXPECT_FALSE(IsSocketTypeNotSupported(Error("UnixClient.Write: cannot connect")));
  // An empty Error means success and must not match.
  EXPECT_FALSE(IsSocketTypeNotSupported(Error()));
}

// ---- capture client --------------------------------------------------------

TEST(DummyClient, CapturesWritesLineByLine) {
  std::unique_ptr<Client> c;
  ASSERT_FALSE(NewClient("auto", "STA_test_dummy", c));
  // The captured text grows from step to step. A newline is added only if the data doesn't end in
  // one, and an empty write adds nothing. The last strings carry a length because they contain a
  // NUL: 4 bytes "abc\n", 2 bytes "x\n" and 3 bytes for the last write make 9.
  const struct {
    std::string data;
    std::string captured_after;
  } steps[] = {
      {"abc", "abc\n"},
      {"", "abc\n"},
      {"x\n", "abc\nx\n"},
      {std::string("\0\x1b", 2), std::string("abc\nx\n\0\x1b\n", 9)},
  };
  for (const auto& s : steps) {
    // Starting from -1 shows up a Write that leaves the count untouched; the other tests do the
    // same.
    std::int64_t n = -1;
    EXPECT_FALSE(c->Write(s.data, n));
    EXPECT_EQ(n, static_cast<std::int64_t>(s.data.size()));
    EXPECT_EQ(TestDummyOutput(), s.captured_after);
  }
  c->Reset();
  EXPECT_FALSE(c->Close());

  std::unique_ptr<Client> again;
  // The captured text is shared by the process and read through a free function, so creating a
  // client has to clear it.
  ASSERT_FALSE(NewClient("udp", "STA_test_dummy", again));
  EXPECT_EQ(TestDummyOutput(), "");  // a new capture client starts empty
}

// ---- UDP -------------------------------------------------------------------

// A UDP socket bound to an ephemeral loopback port.
class UdpPeer {
 public:
  explicit UdpPeer(int family = AF_INET) : family_(family) {
    fd_ = ::socket(family, SOCK_DGRAM, 0);
    if (family == AF_INET6) {
      // The port stays zero, which makes the kernel pick a free one; Address reads it back.
      sockaddr_in6 sa{};
      sa.sin6_family = AF_INET6;
      sa.sin6_addr = in6addr_loopback;
      ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    } else {
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
  }
  ~UdpPeer() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A constructor can't return an error, so a test can ask here whether the socket was bound, for
  // instance where IPv6 loopback is missing.
  bool ok() const { return ok_; }
  std::string Address() const {
    // Large enough for either family. Only the port is taken from it, converted from network byte
    // order.
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
    if (family_ == AF_INET6) {
      return "[::1]:" + std::to_string(ntohs(reinterpret_cast<sockaddr_in6&>(ss).sin6_port));
    }
    return "127.0.0.1:" + std::to_string(ntohs(reinterpret_cast<sockaddr_in&>(ss).sin_port));
  }
  // The next datagram already delivered (loopback delivers within sendto);
  // fails the test when there is none.
  std::string Take() {
    // Larger than any UDP payload, so a datagram is never cut short.
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    EXPECT_GE(n, 0) << "no datagram waiting";
    // A failed read and an empty datagram both give an empty string; the check above tells them
    // apart.
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
  }
  bool Empty() {
    char b;
    // Peeking leaves the datagram in the queue. An empty one gives 0, not a negative result, and
    // so counts as waiting.
    return ::recv(fd_, &b, 1, MSG_DONTWAIT | MSG_PEEK) < 0;
  }

 private:
  int family_;
  int fd_ = -1;
  bool ok_ = false;
};

TEST(UDPClient, SendsEachWriteAsOneDatagram) {
  // The last case pairs plain "udp" with an IPv6 peer: the address then decides the family.
  const struct {
    const char* network;
    int family;
  } cases[] = {{"udp", AF_INET}, {"udp4", AF_INET}, {"udp6", AF_INET6}, {"udp", AF_INET6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.network);
    UdpPeer peer(c.family);
    if (!peer.ok()) {
      ADD_FAILURE() << "cannot bind a loopback socket";
      continue;
    }
    std::unique_ptr<Client> client;
    ASSERT_FALSE(UDPClient(c.network, peer.Address(), client));
    EXPECT_EQ(client->Addr(), peer.Address());
    // The empty string must arrive as a datagram of its own, not be skipped.
    for (const std::string& d : {std::string(), std::string("a"), std::string(508, 'x')}) {
      std::int64_t n = -1;
      EXPECT_FALSE(client->Write(d, n));
      EXPECT_EQ(n, static_cast<std::int64_t>(d.size()));
      EXPECT_EQ(peer.Take(), d);
    }
    EXPECT_TRUE(peer.Empty());
    EXPECT_FALSE(client->Close());
  }
}

TEST(UDPClient, WriteAllSendsEveryDatagramAndReportsEachOne) {
  UdpPeer peer;
  std::unique_ptr<Client> client;
  ASSERT_FALSE(UDPClient("udp", peer.Address(), client));
  const std::string big(70000, 'b');  // beyond any UDP datagram: this one alone fails
  // The views don't own their text, so big has to live until the last WriteAll.
  const std::vector<std::string_view> messages = {"first", std::string_view(big), "", "last"};
  std::vector<Client::Written> out;
  client->WriteAll(messages, out);
  ASSERT_EQ(out.size(), 4u);
  // Index 1 is the oversized message. Its failure must not stop the two after it.
  for (size_t i : {0u, 2u, 3u}) {
    EXPECT_FALSE(out[i].err) << i << ": " << out[i].err.String();
    EXPECT_EQ(out[i].count, static_cast<std::int64_t>(messages[i].size())) << i;
  }
  EXPECT_EQ(out[1].count, 0);
  EXPECT_EQ(out[1].err.String(), "write udp " + peer.Address() + ": message too long");
  // The datagrams arrive in order, with nothing in place of the failed one.
  EXPECT_EQ(peer.Take(), "first");
  EXPECT_EQ(peer.Take(), "");
  EXPECT_EQ(peer.Take(), "last");
  EXPECT_TRUE(peer.Empty());

  ASSERT_FALSE(client->Close());
  client->WriteAll(messages, out);
  // The vector is refilled, not appended to: 4 results again, not 8, and each one now an error.
  ASSERT_EQ(out.size(), 4u);
  for (const Client::Written& w : out) EXPECT_TRUE(w.err);
}

TEST(UDPClient, UseAfterCloseFails) {
  UdpPeer peer;
  std::unique_ptr<Client> client;
  ASSERT_FALSE(UDPClient("udp", peer.Address(), client));
  ASSERT_FALSE(client->Close());
  std::int64_t n = -1;
  EXPECT_TRUE(client->Write("x", n));
  EXPECT_EQ(n, 0);
  // Closing a UDP client a second time is an error, unlike the unix client.
  EXPECT_TRUE(client->Close());
  EXPECT_TRUE(peer.Empty());
}

// ---- unix-domain stream ----------------------------------------------------

// A listening unix-domain stream socket in a temporary directory.
class UnixListener {
 public:
  explicit UnixListener(std::string path) : path_(std::move(path)) {}
  ~UnixListener() { Stop(); }
  // Can be called again after Stop, which removes the socket file; bind fails on a path that still
  // exists.
  void Start() {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The struct is zeroed and one byte is held back, so the path always ends in a NUL.
    std::strncpy(sa.sun_path, path_.c_str(), sizeof sa.sun_path - 1);
    ASSERT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(fd_, 8), 0);
  }
  // May run twice, by a test and then by the destructor; fd_ is set to -1 so the descriptor isn't
  // closed again.
  void Stop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(path_.c_str());
  }
  // Accepts a connection that is already queued (the client has connected).
  int Accept() { return ::accept(fd_, nullptr, nullptr); }
  // No connection is waiting.
  bool NoneWaiting() {
    // With a timeout of 0, poll returns at once; 0 means that no connection is queued.
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// Reads exactly n bytes that have already been sent.
std::string ReadN(int fd, size_t n) {
  std::string s(n, '\0');
  size_t got = 0;
  // A stream may deliver the bytes in pieces, hence the loop. It stops early at end of stream or
  // on an error, so a result shorter than n tells the caller that the peer has closed. If the peer
  // stays open and has sent less, the call blocks.
  while (got < n) {
    const ssize_t r = ::recv(fd, s.data() + got, n - got, 0);
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  s.resize(got);
  return s;
}

class UnixClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_.Start();
    // Creating the client doesn't connect yet, which lets tests stop the listener first.
    client_ = NewUnixClient(listener_.path());
  }
  Error Write(const std::string& data, std::int64_t* n_out = nullptr) {
    std::int64_t n = -1;
    Error err = client_->Write(data, n);
    if (n_out) *n_out = n;
    return err;
  }

  // The order matters: the listener's path is built from dir_, and in destruction the client goes
  // first, then the socket file, then the directory.
  lk::testing::TempDir dir_;
  UnixListener listener_{dir_ / "ipc.gob"};
  std::unique_ptr<Client> client_;
};

TEST_F(UnixClientTest, ConnectsOnFirstWriteAndKeepsTheConnection) {
  EXPECT_FALSE(client_->IsPacketOriented());
  EXPECT_EQ(client_->Addr(), listener_.path());
  // Nothing has been written, so no connection may be waiting.
  EXPECT_TRUE(listener_.NoneWaiting());

  std::int64_t n = -1;
  EXPECT_FALSE(Write("", &n));  // the probe: connects, sends nothing
  EXPECT_EQ(n, 0);
  const int conn = listener_.Accept();
  ASSERT_GE(conn, 0);
  EXPECT_FALSE(Write("hello", &n));
  EXPECT_EQ(n, 5);
  EXPECT_FALSE(Write(std::string(7735, 'm'), &n));
  EXPECT_EQ(n, 7735);
  // The writes run together on the stream with no boundary between them: 5 + 7735 bytes read back
  // as one string.
  EXPECT_EQ(ReadN(conn, 5 + 7735), "hello" + std::string(7735, 'm'));
  EXPECT_TRUE(listener_.NoneWaiting());  // one connection for all writes
  ::close(conn);
}

// The client notices the closed peer only when it writes. That write fails and is not repeated, so
// "b" is lost, and the next write opens a new connection.
TEST_F(UnixClientTest, PeerCloseFailsOneWriteThenReconnects) {
  EXPECT_FALSE(Write("a"));
  int conn = listener_.Accept();
  ASSERT_GE(conn, 0);
  EXPECT_EQ(ReadN(conn, 1), "a");
  ::close(conn);

  std::int64_t n = -1;
  const Error err = Write("b", &n);  // broken pipe, and no SIGPIPE
  ASSERT_TRUE(err);
  EXPECT_EQ(err.String(), "write unix " + listener_.path() + ": broken pipe");
  // The count may be 0 or negative here, so only a positive one would be wrong.
  EXPECT_LE(n, 0);
  EXPECT_TRUE(listener_.NoneWaiting());

  EXPECT_FALSE(Write("c", &n));  // connects again
  EXPECT_EQ(n, 1);
  conn = listener_.Accept();
  ASSERT_GE(conn, 0);
  EXPECT_EQ(ReadN(conn, 1), "c");
  ::close(conn);
}

TEST_F(UnixClientTest, CannotConnectUntilTheListenerIsBack) {
  listener_.Stop();
  // Two attempts show that each write tries to connect anew and fails in the same way.
  for (int i = 0; i < 2; ++i) {
    std::int64_t n = -1;
    EXPECT_EQ(Write("x", &n).String(), "UnixClient.Write: cannot connect");
    EXPECT_EQ(n, 0);
  }
  // The same client object recovers without being recreated.
  listener_.Start();
  EXPECT_FALSE(Write("y"));
  const int conn = listener_.Accept();
  ASSERT_GE(conn, 0);
  EXPECT_EQ(ReadN(conn, 1), "y");
  ::close(conn);
}

TEST_F(UnixClientTest, ResetDropsTheConnection) {
  EXPECT_FALSE(Write("a"));
  const int first = listener_.Accept();
  ASSERT_GE(first, 0);
  client_->Reset();
  // Asking for 2 bytes when 1 was sent makes the read run on to the end of the stream, which
  // proves that Reset closed the connection.
  EXPECT_EQ(ReadN(first, 2), "a");  // then end of stream
  EXPECT_FALSE(Write("b"));
  const int second = listener_.Accept();
  ASSERT_GE(second, 0);
  EXPECT_EQ(ReadN(second, 1), "b");
  ::close(first);
  ::close(second);
}

TEST_F(UnixClientTest, WritesAfterCloseFail) {
  EXPECT_FALSE(Write("a"));
  EXPECT_FALSE(client_->Close());
  // After Close the path is no longer reported.
  EXPECT_EQ(client_->Addr(), "<nil>");
  EXPECT_EQ(Write("b").String(), "UnixClient.Write: closed");
  // An empty write, which otherwise serves as a probe, fails too once the client is closed.
  EXPECT_EQ(Write("").String(), "UnixClient.Write: closed");
  EXPECT_FALSE(client_->Close());
  // The connection was queued before the client closed, so it can still be accepted and its byte
  // read.
  const int conn = listener_.Accept();
  ASSERT_GE(conn, 0);
  EXPECT_EQ(ReadN(conn, 2), "a");  // the connection was closed after "a"
  ::close(conn);
}

TEST(UnixClient, PathTooLongCannotConnect) {
  // The path has 201 characters, more than sun_path holds on Linux (108 bytes). Creation still
  // succeeds, and the problem shows at the first write.
  auto client = NewUnixClient("/" + std::string(200, 'p'));
  std::int64_t n = -1;
  EXPECT_EQ(client->Write("x", n).String(), "UnixClient.Write: cannot connect");
}

}  // namespace
}  // namespace lk::aggregator
