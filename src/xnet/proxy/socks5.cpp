// The SOCKS5 CONNECT exchange. Every multi-byte number is big-endian.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "core/ip_text.h"
#include "core/text.h"
#include "xnet/proxy/proxy.h"

namespace lk::xnet::proxy {
namespace {

using Steady = std::chrono::steady_clock;

// The reads and writes of one exchange, each ending by the same deadline or
// when the context ends. Failures read as Go's net errors do ("EOF",
// "unexpected EOF", "i/o timeout", "read tcp a->b: read: connection reset by
// peer").
class Exchange {
 public:
  // The earlier limit wins: a request with 2 s left ends after 2 s even if the handshake time-out
  // is longer.
  Exchange(const Context& ctx, int fd, Steady::time_point deadline) : ctx_(ctx), fd_(fd), deadline_(deadline) {
    if (ctx.deadline) deadline_ = std::min(deadline_, *ctx.deadline);
  }

  Error Write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      if (Error err = Wait(POLLOUT)) return err;
      // The socket is in blocking mode, so MSG_DONTWAIT is what keeps this call from sleeping past
      // the deadline; waiting is left to Wait. MSG_NOSIGNAL turns a closed peer into an EPIPE
      // error instead of a SIGPIPE, which by default ends the process. Fewer bytes than offered
      // may be taken, hence the loop over `done`.
      const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        // Neither value is a failure. The retry passes through Wait again, so the deadline still
        // ends it.
        if (errno == EINTR || errno == EAGAIN) continue;
        return OpError("write", errno);
      }
      done += static_cast<size_t>(n);
    }
    return Error();
  }

  // Reads exactly `n` bytes into `out`.
  Error ReadFull(size_t n, std::string& out) {
    // Earlier content of `out` is replaced, not appended to. With `n` zero the loop is skipped and
    // nothing is read.
    out.assign(n, '\0');
    size_t done = 0;
    while (done < n) {
      if (Error err = Wait(POLLIN)) return err;
      const ssize_t got = recv(fd_, out.data() + done, n - done, MSG_DONTWAIT);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return OpError("read", errno);
      }
      // A result of 0 means the peer closed its side; the text tells whether that came before the
      // first byte or partway through.
      if (got == 0) return Error(done == 0 ? "EOF" : "unexpected EOF");
      done += static_cast<size_t>(got);
    }
    return Error();
  }

 private:
  Error Wait(short events) { return WaitReady(ctx_, fd_, events, deadline_); }

  // The error number comes in as an argument because the two address calls below may overwrite
  // errno. If either fails, the text simply goes without the "a->b" part.
  Error OpError(const char* op, int err) const {
    sockaddr_storage local{}, peer{};
    socklen_t llen = sizeof local, plen = sizeof peer;
    std::string ends;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &llen) == 0 &&
        getpeername(fd_, reinterpret_cast<sockaddr*>(&peer), &plen) == 0) {
      ends = " " + SockaddrText(reinterpret_cast<sockaddr*>(&local)) + "->" +
             SockaddrText(reinterpret_cast<sockaddr*>(&peer));
    }
    return Error(std::string(op) + " tcp" + ends + ": " + op + ": " + text::ErrnoText(err));
  }

  // Held by reference, so the context must outlive the exchange.
  const Context& ctx_;
  const int fd_;
  Steady::time_point deadline_;
};

// strconv.Atoi: an optional sign and decimal digits that fit in 64 bits.
std::optional<int64_t> Atoi(const std::string& s) {
  size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (i == s.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    // Tested before multiplying, since signed overflow is undefined. INT64_MAX ends in 7, so
    // 922337203685477580 may still take a 7 as its next digit but not an 8.
    if (v > (INT64_MAX - (s[i] - '0')) / 10) return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return s[0] == '-' ? -v : v;
}

// The text of a reply code; empty for success.
const char* ReplyText(uint8_t code) {
  // The position of a text is its reply code, so the order matters: 5 gives "connection refused",
  // and 9 or above gives "unknown error".
  static const char* const texts[] = {"",
                                      "general failure",
                                      "connection forbidden",
                                      "network unreachable",
                                      "host unreachable",
                                      "connection refused",
                                      "TTL expired",
                                      "command not supported",
                                      "address type not supported"};
  return code < std::size(texts) ? texts[code] : "unknown error";
}

constexpr uint8_t kVersion = 5;
constexpr uint8_t kNoAuth = 0, kUserPass = 2, kNoAcceptable = 0xff;
constexpr uint8_t kConnect = 1;
constexpr uint8_t kAtypIPv4 = 1, kAtypDomain = 3, kAtypIPv6 = 4;

}  // namespace

Socks5::Socks5(std::string addr, std::string user, std::string password, std::shared_ptr<Dialer> forward,
               Duration handshakeTimeout)
    : addr_(std::move(addr)),
      user_(std::move(user)),
      password_(std::move(password)),
      forward_(std::move(forward)),
      handshakeTimeout_(handshakeTimeout) {}

Error Socks5::Dial(const Context& ctx, const std::string& network, const std::string& address, Conn& out) {
  if (network != "tcp" && network != "tcp4" && network != "tcp6") {
    return Error("proxy: no support for SOCKS5 proxy connections of type " + network);
  }
  Conn conn;
  // The requested network is checked but not passed on; the proxy itself is reached over "tcp" in
  // each case.
  if (Error err = forward_->Dial(ctx, "tcp", addr_, conn)) return err;
  if (Error err = Handshake(ctx, conn.fd, address)) {
    // Handshake leaves the descriptor open on failure, so it has to be closed here or it would
    // leak.
    close(conn.fd);
    return err;
  }
  // Written only after the handshake succeeds, so a failed dial leaves the caller's Conn as it
  // was.
  out = conn;
  return Error();
}

Error Socks5::Handshake(const Context& ctx, int fd, const std::string& address) const {
  std::string host, portText;
  if (Error err = SplitHostPort(address, host, portText)) return err;
  const std::optional<int64_t> port = Atoi(portText);
  if (!port) return Error("proxy: failed to parse port number: " + portText);
  if (*port < 1 || *port > 0xffff) return Error("proxy: port number out of range: " + portText);

  // One deadline covers the whole exchange rather than each read, so a proxy that sends a byte at
  // a time cannot stretch it.
  Exchange x(ctx, fd, Steady::now() + std::chrono::duration_cast<Steady::duration>(handshakeTimeout_));
  const std::string at = "SOCKS5 proxy at " + addr_;
  auto fail = [&](const std::string& what, const Error& err) { return Error("proxy: " + what + at + ": " + err.text()); };

  std::string greeting{char(kVersion), 1, char(kNoAuth)};
  // Each length travels in a single byte, so 255 is the longest that fits. An empty password is
  // allowed, an empty user is not.
  const bool offerLogin = !user_.empty() && user_.size() < 256 && password_.size() < 256;
  // The bytes are version, number of methods, then the methods: 5 1 0 without a login, 5 2 0 2
  // with one.
  if (offerLogin) greeting = {char(kVersion), 2, char(kNoAuth), char(kUserPass)};
  if (Error err = x.Write(greeting)) return fail("failed to write greeting to ", err);
  std::string reply;
  if (Error err = x.ReadFull(2, reply)) return fail("failed to read greeting from ", err);
  if (uint8_t(reply[0]) != kVersion) {
    return Error("proxy: " + at + " has unexpected version " + std::to_string(uint8_t(reply[0])));
  }
  if (uint8_t(reply[1]) == kNoAcceptable) return Error("proxy: " + at + " requires authentication");
  // Only an offered method may follow: a login we did not offer would go out
  // with lengths that do not fit its bytes.
  if (uint8_t(reply[1]) != kNoAuth && !(offerLogin && uint8_t(reply[1]) == kUserPass)) {
    return Error("proxy: " + at + " chose authentication method " + std::to_string(uint8_t(reply[1])) +
                 ", which was not offered");
  }

  if (uint8_t(reply[1]) == kUserPass) {
    // Braces make two bytes here, the version 1 and the user's length; parentheses would make one
    // copy of the length byte. User "bob" with password "pw" goes out as 1, 3, "bob", 2, "pw".
    std::string auth{1, char(user_.size())};
    auth += user_;
    auth += char(password_.size());
    auth += password_;
    if (Error err = x.Write(auth)) return fail("failed to write authentication request to ", err);
    if (Error err = x.ReadFull(2, reply)) return fail("failed to read authentication reply from ", err);
    if (reply[1] != 0) return Error("proxy: " + at + " rejected username/password");
  }

  std::string request{char(kVersion), char(kConnect), 0};
  // An address is sent as 4 or 16 raw bytes. Other hosts go out as a name, which leaves the lookup
  // to the proxy.
  if (const std::optional<IP> ip = GetIP(host); ip && host.find('[') == std::string::npos) {
    request += char(ip->Is4() ? kAtypIPv4 : kAtypIPv6);
    request.append(reinterpret_cast<const char*>(ip->bytes.data()), ip->len);
  } else {
    // The length has one byte, so 256 would wrap to 0 and the proxy would misread the rest of the
    // request.
    if (host.size() > 255) return Error("proxy: destination hostname too long: " + host);
    request += char(kAtypDomain);
    request += char(host.size());
    request += host;
  }
  // High byte first: port 443 is sent as 1 and 187.
  request += char(*port >> 8);
  request += char(*port & 0xff);
  if (Error err = x.Write(request)) return fail("failed to write connect request to ", err);

  // The reply's total length depends on the address type in its fourth byte, so the fixed part is
  // read alone first.
  if (Error err = x.ReadFull(4, reply)) return fail("failed to read connect reply from ", err);
  if (const char* why = ReplyText(uint8_t(reply[1])); *why) {
    return Error("proxy: " + at + " failed to connect: " + why);
  }
  size_t boundLen = 0;
  switch (uint8_t(reply[3])) {
    case kAtypIPv4:
      boundLen = 4;
      break;
    case kAtypIPv6:
      boundLen = 16;
      break;
    case kAtypDomain: {
      std::string len;
      if (Error err = x.ReadFull(1, len)) return fail("failed to read domain length from ", err);
      // Without the cast, a length above 127 would turn negative where char is signed, and then
      // into a huge size.
      boundLen = uint8_t(len[0]);
      break;
    }
    default:
      return Error("proxy: got unknown address type " + std::to_string(uint8_t(reply[3])) + " from " + at);
  }
  std::string bound;
  // The bound address and port are not used, but they must be taken off the connection: left
  // there, they would be the first bytes the caller reads as the destination's data.
  if (Error err = x.ReadFull(boundLen, bound)) return fail("failed to read address from ", err);
  if (Error err = x.ReadFull(2, bound)) return fail("failed to read port from ", err);
  return Error();
}

}  // namespace lk::xnet::proxy
