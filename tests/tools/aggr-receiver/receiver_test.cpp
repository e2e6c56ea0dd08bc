// The receiver program end to end: started as a process, fed over UDP and a
// unix-domain socket with what the agent's encoders produce, stopped by a signal.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "aggregator/encode.h"
#include "support/process.h"
#include "support/testsupport.h"
#include "tools/aggr-receiver/messages.h"

namespace {

using lk::aggrreceiver::testing::EncodeAll;
using lk::telemetry::Observation;
using lk::testing::Process;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Bounds every wait for the program, so that a broken build fails instead of hanging.
constexpr std::chrono::milliseconds kLimit{20000};

// The lines of `text` that do not start with "summary: ".
std::vector<std::string> Lines(const std::string& text) {
  // Text after the last newline is left out, so a line still being written is not returned.
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = text.substr(start, nl - start);
    if (!line.starts_with("summary: ")) out.push_back(std::move(line));
  }
  return out;
}

// Waits until the receiver listens and returns the UDP address it reports.
std::string StartedUdp(const Process& p) {
  EXPECT_TRUE(p.WaitForErr("listening udp ", kLimit)) << p.Err();
  // The first wait may return in the middle of the line; the newline shows that the address after
  // the prefix is complete.
  EXPECT_TRUE(p.WaitForErr("\n", kLimit));
  // Relies on the UDP line being the first on stderr. at(0) throws if there is no complete line.
  const std::string first = Lines(p.Err()).at(0);
  return first.substr(std::strlen("listening udp "));
}

Observation Obs(std::string name, double value, std::uint8_t kind) {
  Observation o;
  // Host and timestamp are fixed, so the binary observations are expected in the output with the
  // prefix "5 1700000000".
  o.Host = 5;
  o.Timestamp = 1700000000;
  o.Name = std::move(name);
  o.Value = value;
  o.Type = kind;
  return o;
}

void SendUdp(const std::string& addr, const std::string& data) {
  const auto colon = addr.rfind(':');
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(std::stoi(addr.substr(colon + 1))));
  ::inet_pton(AF_INET, addr.substr(0, colon).c_str(), &sa.sin_addr);
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  // Empty data is allowed and sends an empty datagram, for which sendto returns 0, equal to the
  // size.
  EXPECT_EQ(::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa),
            static_cast<ssize_t>(data.size()));
  ::close(fd);
}

// The caller owns the returned descriptor and has to close it.
int ConnectUnix(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // The structure is zeroed and at most size - 1 bytes are copied, so the path stays terminated; a
  // longer path would be cut.
  std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0) << std::strerror(errno);
  return fd;
}

// One receiver serves both transports at once. After each step the test waits for the output of
// that step before it sends more, which fixes the order of the lines checked at the end.
TEST(AggrReceiver, DecodesBothProtocolsOverUdpAndUnixSockets) {
  lk::testing::TempDir dir;
  // The socket lies in a subdirectory that the test itself does not create.
  const std::string sock = dir / "lk-aggregator/ipc.gob";
  Process p({LK_AGGR_RECEIVER, "--udp=127.0.0.1:0", "--unix=" + sock});
  const std::string udp = StartedUdp(p);
  ASSERT_TRUE(p.WaitForErr("listening unix " + sock + "\n", kLimit));

  // UDP: the probe, a binary message, plain lines.
  SendUdp(udp, "");
  SendUdp(udp, EncodeAll({Obs("es.a", 1.5, 'g'), Obs("es.b", 7, 'd')}, 508)[0]);
  std::string plain;
  // encodeObservation appends to the string without a line end, so the newline between the lines
  // is added here.
  lk::aggregator::encodeObservation(5, "p.time", 't', 2500, plain);
  plain += '\n';
  lk::aggregator::encodeObservation(0, "p.count", 'c', 3, plain);
  plain += '\n';
  SendUdp(udp, plain);
  // p.count is the last line of the last UDP datagram so far. Without this wait the unix
  // observations could be printed between the UDP ones.
  ASSERT_TRUE(p.WaitForOut(" p.count 3 c\n", kLimit));

  // Unix: three stream messages, split across writes.
  std::string stream;
  // A capacity of 40 forces one observation per message: the header and one entry take 16 + 10 + 3
  // = 29 bytes, and a second entry would make 42.
  for (const std::string& m :
       EncodeAll({Obs("u.a", 1, 'g'), Obs("u.b", 2, 'g'), Obs("u.c", 3, 'c')}, 40)) {
    stream += m;
  }
  const int c = ConnectUnix(sock);
  // Five bytes end just after the length and count fields, inside the host, so the receiver has to
  // keep an incomplete header until the next read.
  ASSERT_EQ(::send(c, stream.data(), 5, 0), 5);
  ASSERT_EQ(::send(c, stream.data() + 5, stream.size() - 5, 0),
            static_cast<ssize_t>(stream.size() - 5));
  ASSERT_TRUE(p.WaitForOut("u.c 3 c\n", kLimit));

  // A client that sends garbage is disconnected; the others stay.
  const int bad = ConnectUnix(sock);
  // The first two bytes state a length of 5, below the 16-byte header. The size is passed
  // explicitly because the data starts with a zero byte.
  ASSERT_EQ(::send(bad, "\x00\x05garbage", 9, 0), 9);
  char b;
  EXPECT_EQ(::recv(bad, &b, 1, 0), 0);  // end of stream: the receiver closed it
  ::close(bad);
  const std::string again = EncodeAll({Obs("u.d", 4, 'g')}, 508)[0];
  ASSERT_EQ(::send(c, again.data(), again.size(), 0), static_cast<ssize_t>(again.size()));
  ASSERT_TRUE(p.WaitForOut("u.d 4 g\n", kLimit));
  ::close(c);

  // A malformed datagram is counted, nothing printed.
  SendUdp(udp, "broken line\n");
  // Waiting for the error makes sure the datagram has been handled before the signal stops the
  // program.
  ASSERT_TRUE(p.WaitForErr("broken line", kLimit));

  p.Signal(SIGTERM);
  EXPECT_EQ(p.Wait(kLimit), 0);
  const std::vector<std::string> out = Lines(p.Out());
  ASSERT_EQ(out.size(), 8u);
  EXPECT_EQ(out[0], "5 1700000000 es.a 1.5 g");
  EXPECT_EQ(out[1], "5 1700000000 es.b 7 d");
  EXPECT_THAT(out[2], MatchesRegex("5 [0-9]+ p.time 2500 t"));  // plain: the arrival second
  EXPECT_THAT(out[3], MatchesRegex("0 [0-9]+ p.count 3 c"));
  EXPECT_THAT(std::vector<std::string>(out.begin() + 4, out.end()),
              ElementsAre("5 1700000000 u.a 1 g", "5 1700000000 u.b 2 g", "5 1700000000 u.c 3 c",
                          "5 1700000000 u.d 4 g"));
  const std::string err = p.Err();
  // Lines drops the summary, which is checked separately below. The address in the first line
  // varies with the port, so its prefix is enough.
  EXPECT_THAT(Lines(err),
              ElementsAre(StartsWith("listening udp "), "listening unix " + sock,
                          "error: unix: stream message length 5 is below the header size",
                          "error: udp: plain line \"broken line\": fewer than 3 fields"));
  // Observations are 4 over UDP and 4 over the unix socket. Messages are 3 datagrams, the
  // malformed one included, and 4 stream messages; the empty probe and the garbage stream do not
  // count. The errors come from the garbage and the broken line.
  EXPECT_TRUE(err.ends_with("summary: 8 observations, 7 messages, 2 errors\n")) << err;
  // The receiver removes its socket file when it stops.
  EXPECT_FALSE(std::filesystem::exists(sock));
}

TEST(AggrReceiver, JsonLines) {
  Process p({LK_AGGR_RECEIVER, "--json", "--udp=127.0.0.1:0"});
  const std::string udp = StartedUdp(p);
  SendUdp(udp, "7 a.b 2.5 g\n");
  ASSERT_TRUE(p.WaitForOut("\n", kLimit));
  SendUdp(udp, EncodeAll({Obs("x", 1, 'g')}, 508)[0]);
  // "binary" can only come from the second line, as the first has "plain" for its protocol. The
  // wait before it keeps the two in order.
  ASSERT_TRUE(p.WaitForOut("binary", kLimit));
  p.Signal(SIGINT);
  EXPECT_EQ(p.Wait(kLimit), 0);
  EXPECT_THAT(
      Lines(p.Out()),
      ElementsAre(
          MatchesRegex(
              R"(\{"host":7,"ts":[0-9]+,"name":"a.b","value":2.5,"kind":"g","proto":"plain"\})"),
          R"({"host":5,"ts":1700000000,"name":"x","value":1,"kind":"g","proto":"binary"})"));
}

TEST(AggrReceiver, HelpAndOptionErrors) {
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out_starts;
  } cases[] = {
      {{"--help"}, 0, "Usage: lk-aggr-receiver [options]\n"},
      {{"-h"}, 0, "Usage: lk-aggr-receiver [options]\n"},
      {{"--bogus"}, 2, ""},
      {{"--max-clients=0"}, 2, ""},
      {{"--udp=nonsense"}, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> argv = {LK_AGGR_RECEIVER};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Process p(argv);
    EXPECT_EQ(p.Wait(kLimit), c.status);  // ends on its own
    EXPECT_TRUE(p.Out().starts_with(c.out_starts));
    if (c.status != 0) {
      EXPECT_FALSE(p.Err().empty());
    }
  }
}

}  // namespace
