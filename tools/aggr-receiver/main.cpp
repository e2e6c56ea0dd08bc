// lk-aggr-receiver: stands in for the aggregator agent. Listens on UDP and/or
// a unix-domain stream socket, decodes both wire protocols and prints every
// observation, one line each, with a summary line on stderr every second.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "aggr-receiver/decode.h"
#include "aggr-receiver/format.h"
#include "core/ip_text.h"

namespace {

using lk::aggrreceiver::Observation;
using lk::aggrreceiver::StreamDecoder;
using lk::aggrreceiver::Tally;

constexpr char kUsage[] = R"(Usage: lk-aggr-receiver [options]

Receives metric observations the way the aggregator agent does and prints
them to stdout, one line per observation.

Options:
  --udp=HOST:PORT     listen for datagrams (binary messages or plain lines);
                      port 0 picks a free port. IPv6 hosts in brackets.
  --unix=PATH         listen on a unix-domain stream socket for binary
                      messages from any number of clients; a stale socket
                      file at PATH is replaced and removed again at exit.
  --json              print JSON lines instead of text lines.
  --quiet             print no observations, only the summaries.
  --max-clients=N     stream clients served at once (default 64); more are
                      closed at once.
  -h, --help          print this text and exit.
Without --udp and --unix it listens on --udp=127.0.0.1:8034.

Output (stdout, flushed per line):
  text: "host ts name value kind", e.g. "5 1700000000 es.status.node.x 2.5 g".
        Plain lines carry no time: ts is the second they arrived. Kind 't'
        values are nanoseconds. Names with spaces or control bytes are quoted.
  json: {"host":5,"ts":1700000000,"name":"x","value":2.5,"kind":"g","proto":"binary"}
        ("proto" is "binary" or "plain"; NaN and infinities as texts).
stderr:
  "listening udp ADDR" / "listening unix PATH" once ready;
  "error: <source>: <text>" for every rejected message or line (a stream
  client that sends a malformed message is disconnected);
  "summary: N observations, M messages, E errors" every second and at exit,
  counting since the start (empty probe datagrams are not counted).
Ends with status 0 on SIGINT or SIGTERM, 2 on bad options, 1 when it cannot listen.
)";

struct Options {
  std::string udp;
  std::string unix_path;
  bool json = false;
  bool quiet = false;
  std::size_t max_clients = 64;
};

[[noreturn]] void Die(const std::string& msg) {
  std::fprintf(stderr, "lk-aggr-receiver: %s\n", msg.c_str());
  std::exit(1);
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&](std::string_view name, std::string& out) {
      if (!a.starts_with(name) || a.size() <= name.size() || a[name.size()] != '=') return false;
      out = std::string(a.substr(name.size() + 1));
      return true;
    };
    std::string v;
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (value("--udp", o.udp) || value("--unix", o.unix_path)) {
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--quiet") {
      o.quiet = true;
    } else if (value("--max-clients", v)) {
      char* end = nullptr;
      const unsigned long n = std::strtoul(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || n == 0 || n > 4096) {
        std::fprintf(stderr, "lk-aggr-receiver: bad --max-clients %s\n", v.c_str());
        return false;
      }
      o.max_clients = n;
    } else {
      std::fprintf(stderr, "lk-aggr-receiver: unknown option %s\n%s", argv[i], kUsage);
      return false;
    }
  }
  if (o.udp.empty() && o.unix_path.empty()) o.udp = "127.0.0.1:8034";
  return true;
}

std::string SockName(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  return lk::SockaddrText(reinterpret_cast<const sockaddr*>(&ss));
}

int ListenUdp(const std::string& address) {
  std::string host, port;
  if (!address.empty() && address.front() == '[') {
    const auto close = address.find("]:");
    if (close == std::string::npos) Die("bad --udp address " + address);
    host = address.substr(1, close - 1);
    port = address.substr(close + 2);
  } else {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) Die("bad --udp address " + address);
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
      rc != 0) {
    Die("cannot resolve " + address + ": " + ::gai_strerror(rc));
  }
  const int fd = ::socket(res->ai_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || ::bind(fd, res->ai_addr, res->ai_addrlen) != 0) {
    Die("cannot listen on udp " + address + ": " + std::strerror(errno));
  }
  ::freeaddrinfo(res);
  const int rcvbuf = 4 << 20;  // absorbs a burst of datagrams while stdout is slow
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  std::fprintf(stderr, "listening udp %s\n", SockName(fd).c_str());
  return fd;
}

int ListenUnix(const std::string& path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  if (path.size() >= sizeof sa.sun_path) Die("socket path too long: " + path);
  std::memcpy(sa.sun_path, path.data(), path.size());
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) Die(path + " exists and is not a socket");
    ::unlink(path.c_str());
  }
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(fd, 64) != 0) {
    Die("cannot listen on unix " + path + ": " + std::strerror(errno));
  }
  std::fprintf(stderr, "listening unix %s\n", path.c_str());
  return fd;
}

lk::telemetry::Ts NowSeconds() { return static_cast<lk::telemetry::Ts>(std::time(nullptr)); }

class Receiver {
 public:
  explicit Receiver(const Options& o) : opts_(o) {}

  void Run(int sig_fd, int udp_fd, int unix_fd) {
    std::vector<char> buf(65536);
    auto next_summary = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
      std::vector<pollfd> fds;
      fds.push_back({sig_fd, POLLIN, 0});
      if (udp_fd >= 0) fds.push_back({udp_fd, POLLIN, 0});
      if (unix_fd >= 0) fds.push_back({unix_fd, POLLIN, 0});
      for (const Conn& c : conns_) fds.push_back({c.fd, POLLIN, 0});
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
          next_summary - std::chrono::steady_clock::now());
      const int n =
          ::poll(fds.data(), fds.size(), wait.count() > 0 ? static_cast<int>(wait.count()) : 0);
      if (n < 0 && errno != EINTR) Die(std::string("poll: ") + std::strerror(errno));
      if (std::chrono::steady_clock::now() >= next_summary) {
        Summary();
        next_summary += std::chrono::seconds(1);
      }
      if (n <= 0) continue;
      std::size_t i = 0;
      if (fds[i++].revents != 0) return;  // SIGINT or SIGTERM
      if (udp_fd >= 0 && fds[i++].revents != 0) ReadDatagrams(udp_fd, buf);
      if (unix_fd >= 0 && fds[i++].revents != 0) Accept(unix_fd);
      // Serve the clients polled this round; Accept only appended new ones.
      for (std::size_t k = conns_.size(); k-- > 0;) {
        if (k + i < fds.size() && fds[k + i].revents != 0 && !ReadStream(conns_[k], buf)) {
          ::close(conns_[k].fd);
          conns_.erase(conns_.begin() + static_cast<std::ptrdiff_t>(k));
        }
      }
    }
  }

  void Summary() {
    std::fprintf(stderr, "summary: %llu observations, %llu messages, %llu errors\n",
                 static_cast<unsigned long long>(tally_.observations),
                 static_cast<unsigned long long>(tally_.messages),
                 static_cast<unsigned long long>(tally_.errors));
  }

  void CloseAll() {
    for (const Conn& c : conns_) ::close(c.fd);
    conns_.clear();
  }

 private:
  struct Conn {
    int fd;
    StreamDecoder decoder;
  };

  void ReadDatagrams(int fd, std::vector<char>& buf) {
    for (;;) {
      const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n < 0) return;  // EAGAIN: drained
      const std::uint64_t errors = tally_.errors;
      lk::aggrreceiver::DecodeDatagram(std::string_view(buf.data(), static_cast<std::size_t>(n)),
                                       NowSeconds(), obs_, tally_);
      if (tally_.errors != errors) ReportError("udp");
      const bool binary =
          lk::aggrreceiver::LooksBinary(std::string_view(buf.data(), static_cast<std::size_t>(n)));
      Print(binary ? "binary" : "plain");
    }
  }

  void Accept(int listen_fd) {
    for (;;) {
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      if (conns_.size() >= opts_.max_clients) {
        std::fprintf(stderr, "error: unix: more than %zu clients, connection closed\n",
                     opts_.max_clients);
        ::close(fd);
        continue;
      }
      conns_.push_back(Conn{fd, StreamDecoder()});
    }
  }

  // Returns false when the connection is to be closed.
  bool ReadStream(Conn& c, std::vector<char>& buf) {
    for (;;) {
      const ssize_t n = ::recv(c.fd, buf.data(), buf.size(), 0);
      if (n < 0) return errno == EAGAIN || errno == EINTR;
      if (n == 0) {
        if (c.decoder.Buffered() > 0) {
          ++tally_.errors;
          tally_.last_error = lk::Error("stream ended inside a message");
          ReportError("unix");
        }
        return false;
      }
      const lk::Error err =
          c.decoder.Feed(std::string_view(buf.data(), static_cast<std::size_t>(n)), obs_, tally_);
      Print("binary");
      if (err) {
        ReportError("unix");
        return false;
      }
    }
  }

  void ReportError(const char* source) {
    std::fprintf(stderr, "error: %s: %s\n", source, tally_.last_error.text().c_str());
  }

  void Print(const char* proto) {
    if (!opts_.quiet) {
      for (const Observation& o : obs_) {
        const std::string line =
            opts_.json ? lk::aggrreceiver::FormatJson(o, proto) : lk::aggrreceiver::FormatText(o);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);  // stdout is line-buffered: one write per line
      }
    }
    obs_.clear();
  }

  const Options& opts_;
  Tally tally_;
  std::vector<Observation> obs_;
  std::vector<Conn> conns_;
};

}  // namespace

int main(int argc, char** argv) {
  Options opts;
  if (!ParseOptions(argc, argv, opts)) return 2;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::setvbuf(stderr, nullptr, _IOLBF, 0);
  ::signal(SIGPIPE, SIG_IGN);

  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGTERM);
  ::sigprocmask(SIG_BLOCK, &mask, nullptr);
  const int sig_fd = ::signalfd(-1, &mask, SFD_CLOEXEC);
  if (sig_fd < 0) Die(std::string("signalfd: ") + std::strerror(errno));

  const int udp_fd = opts.udp.empty() ? -1 : ListenUdp(opts.udp);
  const int unix_fd = opts.unix_path.empty() ? -1 : ListenUnix(opts.unix_path);

  Receiver r(opts);
  r.Run(sig_fd, udp_fd, unix_fd);
  r.CloseAll();
  if (unix_fd >= 0) ::unlink(opts.unix_path.c_str());
  std::fflush(stdout);
  r.Summary();
  return 0;
}
