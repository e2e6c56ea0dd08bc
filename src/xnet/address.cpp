/*
 * Parses IP literals, host-and-port texts and CIDR networks, and writes addresses back in one
 * canonical spelling so that they can be compared as strings. GetIP is the base parser:
 * HostAndPort cuts off the port and calls it, and the string functions format the result.
 * GetOrResolveBindStr tries that literal path first and looks a name up only when it fails. IPv6
 * bytes from a text or from the system resolver pass through FromV6, so a v4-mapped address equals
 * its plain IPv4 form.
 */
#include "xnet/address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "core/ip_text.h"

namespace lk::xnet {
namespace {

constexpr std::array<uint8_t, 12> kV4InV6Prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

IP FromV6(const uint8_t* b) {
  IP ip;
  if (std::equal(kV4InV6Prefix.begin(), kV4InV6Prefix.end(), b)) {
    // Only 4 bytes are copied. The other 12 stay zero, which operator== needs because it compares
    // the whole array.
    std::memcpy(ip.bytes.data(), b + 12, 4);
    ip.len = 4;
  } else {
    std::memcpy(ip.bytes.data(), b, 16);
    ip.len = 16;
  }
  return ip;
}

// A decimal port 0..65535; leading zeros allowed.
std::optional<int> ParsePort(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int port = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
    // Checked after each digit, so the value never gets past 655359 and a long run of digits
    // cannot overflow the int.
    if (port > 65535) return std::nullopt;
  }
  return port;
}

// Gives at least one piece, and keeps empty ones: "a::b" split at ":" gives "a", "" and "b". The
// pieces are views into `s`.
std::vector<std::string_view> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  for (size_t pos = 0;;) {
    const size_t at = s.find(sep, pos);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(pos));
      return out;
    }
    out.push_back(s.substr(pos, at - pos));
    pos = at + sep.size();
  }
}

std::string BindForm(const IP& ip, int port) {
  const std::string p = std::to_string(port);
  return ip.Is4() ? ip.String() + ":" + p : "[" + ip.String() + "]:" + p;
}

// The shared host-and-port rule; `short_forms` admits "0:port" for [::].
std::optional<std::pair<IP, int>> HostAndPort(std::string_view s, bool short_forms) {
  if (s.size() < (short_forms ? 3u : 4u)) return std::nullopt;
  std::string_view addr, port;
  if (s.front() == '[') {
    // "[::1]:80" loses its first bracket and splits at "]:" into "::1" and "80". A missing or
    // repeated "]:" gives a count other than two.
    const auto parts = Split(s.substr(1), "]:");
    if (parts.size() != 2 || parts[0].size() < 2 || parts[1].empty()) return std::nullopt;
    addr = parts[0];
    port = parts[1];
  } else {
    const auto parts = Split(s, ":");
    if (parts.size() == 2) {
      // "0:8080" becomes port 8080 on the all-zero IPv6 address, so GetBindStr prints "[::]:8080".
      if (short_forms && parts[0] == "0") {
        const auto p = ParsePort(parts[1]);
        if (!p) return std::nullopt;
        IP any;
        any.len = 16;
        return std::make_pair(any, *p);
      }
      if (parts[0].size() <= 6 || parts[1].empty()) return std::nullopt;
      addr = parts[0];
      port = parts[1];
    } else if (parts.size() > 2) {
      // Without brackets the last colon is taken as the port separator: "::1:80" is ::1 with port
      // 80. An IPv6 address given without a port can therefore be read as a shorter one, as
      // "1::2:3" gives 1::2 with port 3.
      const size_t last = s.rfind(':');
      addr = s.substr(0, last);
      port = s.substr(last + 1);
    } else {
      return std::nullopt;
    }
  }
  const auto ip = GetIP(addr);
  const auto p = ParsePort(port);
  if (!ip || !p) return std::nullopt;
  return std::make_pair(*ip, *p);
}

}  // namespace

std::string IP::String() const { return IPText(bytes.data(), len); }

std::optional<IP> GetIP(std::string_view s) {
  if (s.size() < 2) return std::nullopt;
  if (s.front() == '[') {
    if (s.back() != ']') return std::nullopt;
    s = s.substr(1, s.size() - 2);
  }
  // inet_pton needs a NUL-terminated string, which a string_view does not promise.
  const std::string text(s);
  uint8_t buf[16];
  if (inet_pton(AF_INET, text.c_str(), buf) == 1) {
    IP ip;
    std::memcpy(ip.bytes.data(), buf, 4);
    ip.len = 4;
    return ip;
  }
  if (inet_pton(AF_INET6, text.c_str(), buf) == 1) return FromV6(buf);
  return std::nullopt;
}

std::string GetIPStr(std::string_view s) {
  const auto ip = GetIP(s);
  return ip ? ip->String() : std::string();
}

std::pair<std::string, int> GetIPandPortStr(std::string_view s) {
  const auto hp = HostAndPort(s, false);
  if (!hp) return {"", 0};
  return {hp->first.String(), hp->second};
}

std::string GetBindStr(std::string_view s) {
  const auto hp = HostAndPort(s, true);
  return hp ? BindForm(hp->first, hp->second) : std::string();
}

std::pair<std::string, int> SplitHostAndPort(std::string_view s) {
  if (s.find_first_of(" ,@!") != std::string_view::npos) return {"", 0};
  const size_t colon = s.rfind(':');
  // A missing host (":80") or a missing port ("db:") is refused here.
  if (colon == std::string_view::npos || colon == 0 || colon == s.size() - 1) return {"", 0};
  std::string_view host = s.substr(0, colon);
  // "[::1]:5432" gives the host "::1". The host is not checked to be an address or a resolvable
  // name; that is left to the resolver.
  if (host.starts_with('[')) host.remove_prefix(1);
  if (host.ends_with(']')) host.remove_suffix(1);
  if (host.empty() || host.find_first_of("[]") != std::string_view::npos) return {"", 0};
  const auto port = ParsePort(s.substr(colon + 1));
  if (!port) return {"", 0};
  return {std::string(host), *port};
}

Error SystemResolve(const std::string& host, std::vector<IP>& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo would list an address once for each type it supports.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res); rc != 0) {
    return Error("lookup " + host + ": " + (rc == EAI_NONAME ? std::string("no such host") : gai_strerror(rc)));
  }
  for (const addrinfo* ai = res; ai; ai = ai->ai_next) {
    IP ip;
    if (ai->ai_family == AF_INET) {
      std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
      ip.len = 4;
    } else if (ai->ai_family == AF_INET6) {
      ip = FromV6(reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr));
    } else {
      continue;
    }
    // The search covers entries `out` held before the call too, since it is not cleared here. It
    // keeps the first of equal addresses and so the resolver's order.
    if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
  }
  freeaddrinfo(res);
  return Error();
}

std::vector<std::string> GetOrResolveBindStr(std::string_view s, const Resolver& resolve) {
  if (std::string bind = GetBindStr(s); !bind.empty()) return {bind};
  const auto [host, port] = SplitHostAndPort(s);
  if (host.empty()) return {};
  std::vector<IP> ips;
  if (resolve(host, ips)) return {};
  std::vector<std::string> out;
  for (const IP& ip : ips) out.push_back(BindForm(ip, port));
  return out;
}

Error SplitHostPort(const std::string& hostport, std::string& host, std::string& port) {
  auto fail = [&](const char* why) { return Error("address " + hostport + ": " + why); };
  const size_t colon = hostport.rfind(':');
  if (colon == std::string::npos) return fail("missing port in address");
  // Where the searches for stray brackets start: `j` for "[" and `k` for "]". The bracketed form
  // moves them past its own pair.
  size_t j = 0, k = 0;
  if (hostport.front() == '[') {
    const size_t end = hostport.find(']');
    if (end == std::string::npos) return fail("missing ']' in address");
    if (end + 1 == hostport.size()) return fail("missing port in address");
    // The closing bracket must sit right before the last colon. In "[::1]:80:90" the bracket is at
    // 4 and the last colon at 8, and the character after the bracket is a colon, so the error is
    // "too many colons".
    if (end + 1 != colon)
      return fail(hostport[end + 1] == ':' ? "too many colons in address" : "missing port in address");
    host = hostport.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hostport.substr(0, colon);
    if (host.find(':') != std::string::npos) return fail("too many colons in address");
  }
  if (hostport.find('[', j) != std::string::npos) return fail("unexpected '[' in address");
  if (hostport.find(']', k) != std::string::npos) return fail("unexpected ']' in address");
  port = hostport.substr(colon + 1);
  return Error();
}

// Compares the leading `bits` bits from the highest down: a /12 checks all of byte 0 and the top
// four bits of byte 1. Zero bits match every address of the same family.
bool IPNet::Contains(const IP& other) const {
  if (ip.len != other.len) return false;
  for (int i = 0; i < bits; ++i) {
    const int byte = i / 8, mask = 0x80 >> (i % 8);
    if ((ip.bytes[byte] & mask) != (other.bytes[byte] & mask)) return false;
  }
  return true;
}

std::optional<IPNet> ParseCIDR(std::string_view s) {
  const size_t slash = s.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view addr = s.substr(0, slash), len = s.substr(slash + 1);
  // Brackets are refused here because GetIP would accept them. At most three digits also keeps
  // stoi within range.
  if (addr.starts_with('[') || len.empty() || len.size() > 3 ||
      !std::all_of(len.begin(), len.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const auto parsed = GetIP(addr);
  if (!parsed) return std::nullopt;
  IPNet net{*parsed, std::stoi(std::string(len))};
  const bool v4_text = addr.find(':') == std::string_view::npos;
  if (!v4_text && parsed->Is4()) net.bits -= 96;
  if (net.bits < 0 || net.bits > (v4_text ? 32 : 128)) return std::nullopt;
  return net;
}

}  // namespace lk::xnet
