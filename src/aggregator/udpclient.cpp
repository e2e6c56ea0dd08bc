// The UDP client: an unconnected datagram socket that addresses every
// datagram to the resolved destination.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "aggregator/client.h"
#include "core/ip_text.h"
#include "core/text.h"

namespace lk::aggregator {
namespace {

// Keeps two forms of one address: the resolved one for display, and the one the socket's family
// can send to. They differ only for an IPv4 destination on an IPv6 socket.
struct Destination {
  sockaddr_storage addr{};  // as resolved, for Addr()
  socklen_t len = 0;
  sockaddr_storage send_addr{};  // in the socket's family (IPv4 mapped into IPv6)
  socklen_t send_len = 0;
  std::string text;  // host:port, an IPv6 host in brackets
};

// Splits "host:port" or "[host]:port".
Error SplitHostPort(const std::string& address, std::string& host, std::string& port) {
  auto fail = [&](const char* why) { return Error("address " + address + ": " + why); };
  std::string::size_type colon;
  // The bracketed form lets the host contain colons. For "[ab]:80" close is 3, so the host is the
  // 2 characters from index 1, colon is 4 and the port is "80".
  if (!address.empty() && address.front() == '[') {
    const auto close = address.find(']');
    if (close == std::string::npos) return fail("missing ']' in address");
    if (close + 1 == address.size()) return fail("missing port in address");
    if (address[close + 1] != ':') return fail("missing port in address");
    host = address.substr(1, close - 1);
    colon = close + 1;
  } else {
    // Splitting at the last colon leaves extra ones in the host, where they are rejected: "a:b:1"
    // gives host "a:b". An IPv6 host therefore needs brackets. An empty host, as in ":80", passes.
    colon = address.rfind(':');
    if (colon == std::string::npos) return fail("missing port in address");
    host = address.substr(0, colon);
    if (host.find(':') != std::string::npos) return fail("too many colons in address");
  }
  port = address.substr(colon + 1);
  return {};
}

// Opens the socket bound to any local address and an ephemeral port. "udp"
// is dual-stack IPv6 where the host has IPv6, else IPv4.
Error OpenSocket(const std::string& network, int& fd, int& family) {
  auto fail = [&](const char* op, int err) {
    return Error("listen " + network + " :0: " + op + ": " + text::ErrnoText(err));
  };
  // Every network but "udp4" starts with IPv6. Only "udp" may fall back to IPv4, and only when the
  // family is unsupported; "udp6" reports the error.
  family = network == "udp4" ? AF_INET : AF_INET6;
  fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 && network == "udp" && errno == EAFNOSUPPORT) {
    family = AF_INET;
    fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  }
  if (fd < 0) return fail("socket", errno);
  int rc;
  if (family == AF_INET6) {
    // With 0 the IPv6 socket also carries IPv4 traffic through mapped addresses, which Resolve
    // relies on for "udp".
    const int v6only = network == "udp6" ? 1 : 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    // The port stays zero from the braces, which makes bind choose an ephemeral one.
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
  } else {
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    rc = ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
  }
  if (rc != 0) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    // The caller gets no descriptor on failure and has nothing to close.
    fd = -1;
    return fail("bind", err);
  }
  return {};
}

// Resolves `address` for `network`; "udp" prefers an IPv4 address.
Error Resolve(const std::string& network, const std::string& address, int socket_family,
              Destination& dst) {
  std::string host, port;
  if (Error err = SplitHostPort(address, host, port)) return err;
  addrinfo hints{};
  hints.ai_family = network == "udp4" ? AF_INET : network == "udp6" ? AF_INET6 : AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  // A null host without AI_PASSIVE resolves to the loopback address, so ":80" sends to the local
  // host.
  const int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (rc == EAI_SERVICE) return Error("address " + address + ": unknown port");
  if (rc != 0) return Error("lookup " + host + ": " + ::gai_strerror(rc));
  const addrinfo* pick = res;
  // Takes the first IPv4 result if there is one, else the first result of the list. For "udp6" the
  // hints admit no IPv4, so the first result stands.
  for (const addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      pick = ai;
      break;
    }
  }
  // Copied out because the list is freed just below.
  std::memcpy(&dst.addr, pick->ai_addr, pick->ai_addrlen);
  dst.len = pick->ai_addrlen;
  ::freeaddrinfo(res);

  // Built from the address before mapping, so an IPv4 destination is shown in its IPv4 form.
  dst.text = SockaddrText(reinterpret_cast<const sockaddr*>(&dst.addr));
  dst.send_addr = dst.addr;
  dst.send_len = dst.len;
  // An IPv6 socket cannot send to a sockaddr_in, so the address is rewritten in mapped form: ten
  // zero bytes, two 0xff bytes, then the 4 IPv4 bytes.
  if (socket_family == AF_INET6 && dst.addr.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(dst.addr);
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    // No byte swap: both fields are in network order.
    mapped.sin6_port = v4.sin_port;
    mapped.sin6_addr.s6_addr[10] = 0xff;
    mapped.sin6_addr.s6_addr[11] = 0xff;
    std::memcpy(&mapped.sin6_addr.s6_addr[12], &v4.sin_addr, 4);
    std::memcpy(&dst.send_addr, &mapped, sizeof mapped);
    dst.send_len = sizeof mapped;
  }
  return {};
}

class UdpClient final : public Client {
 public:
  // Takes over the descriptor, which Close or the destructor releases.
  UdpClient(int fd, Destination dst) : fd_(fd), dst_(std::move(dst)) {}
  ~UdpClient() override {
    if (fd_ >= 0) ::close(fd_);
  }

  std::string Addr() override { return dst_.text; }

  Error Close() override {
    if (fd_ < 0) return Error("close udp " + dst_.text + ": use of closed network connection");
    ::close(fd_);
    // Marks the client closed: the destructor then does not close the number again, and later
    // writes and a second Close return an error.
    fd_ = -1;
    return {};
  }

  bool IsPacketOriented() override { return true; }
  void Reset() override {}

  Error Write(std::string_view data, std::int64_t& written) override {
    written = 0;
    if (fd_ < 0) return Error("write udp " + dst_.text + ": use of closed network connection");
    ssize_t n;
    do {
      // A call interrupted by a signal sent nothing, so repeating it cannot duplicate the
      // datagram.
      n = ::sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL,
                   reinterpret_cast<const sockaddr*>(&dst_.send_addr), dst_.send_len);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return WriteError(errno);
    written = n;
    return {};
  }

  // The datagrams go out with sendmmsg: one system call for a whole batch,
  // continuing after a datagram that failed. Reset does nothing here.
  void WriteAll(std::span<const std::string_view> messages, std::vector<Written>& out) override {
    // Clears results left from the previous call, since the caller reuses the vector; out[i]
    // always belongs to messages[i].
    out.assign(messages.size(), Written{});
    if (fd_ < 0) {
      for (Written& w : out) w.err = Error("write udp " + dst_.text + ": use of closed network connection");
      return;
    }
    // Both vectors get their final size before the loop stores pointers to iov_ elements; growing
    // later would leave those pointers dangling.
    iov_.resize(messages.size());
    hdrs_.resize(messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
      // iovec has no const form; sending only reads the bytes.
      iov_[i] = {const_cast<char*>(messages[i].data()), messages[i].size()};
      hdrs_[i] = {};
      hdrs_[i].msg_hdr.msg_name = &dst_.send_addr;
      hdrs_[i].msg_hdr.msg_namelen = dst_.send_len;
      hdrs_[i].msg_hdr.msg_iov = &iov_[i];
      hdrs_[i].msg_hdr.msg_iovlen = 1;
    }
    for (size_t i = 0; i < messages.size();) {
      // May accept fewer datagrams than offered; the loop goes on from the first one not sent.
      const int n = ::sendmmsg(fd_, &hdrs_[i], static_cast<unsigned>(messages.size() - i), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      // Gives the error to one datagram and steps past it, so the loop always ends. With 5
      // messages and the third failing, the calls return 2, then -1 for index 2, then 2 for the
      // last two. A return of 0 sets no errno, hence EIO.
      if (n <= 0) {
        out[i++].err = WriteError(n < 0 ? errno : EIO);  // sendmmsg stops at the failed datagram
        continue;
      }
      // msg_len is the byte count the kernel reports for each datagram; SenderState compares it
      // with the message size.
      for (int k = 0; k < n; ++k, ++i) out[i].count = hdrs_[i].msg_len;
    }
  }

 private:
  Error WriteError(int err) const { return Error("write udp " + dst_.text + ": " + text::ErrnoText(err)); }

  int fd_;
  Destination dst_;
  std::vector<iovec> iov_;      // reused by WriteAll
  std::vector<mmsghdr> hdrs_;  // likewise
};

}  // namespace

// The socket comes first because its family decides whether Resolve must map the address. The
// descriptor belongs to this function until UdpClient takes it, so a failed Resolve closes it; out
// is set only on success.
Error UDPClient(const std::string& network, const std::string& address,
                std::unique_ptr<Client>& out) {
  int fd = -1;
  int family = 0;
  if (Error err = OpenSocket(network, fd, family)) return err;
  Destination dst;
  if (Error err = Resolve(network, address, family, dst)) {
    ::close(fd);
    return err;
  }
  out = std::make_unique<UdpClient>(fd, std::move(dst));
  return {};
}

}  // namespace lk::aggregator
