// Address utilities used when endpoints are compared: IP literals, host and
// port splitting, and "bind strings" (IPv4 "a.b.c.d:port", IPv6
// "[addr]:port"). Ports are decimal 0..65535, leading zeros allowed. An
// IPv4-mapped IPv6 address always comes out in its 4-byte IPv4 form.
//
// All functions are pure and thread-safe except GetOrResolveBindStr, which
// asks the system resolver unless given another one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"

namespace lk::xnet {

// An IPv4 (4 bytes) or IPv6 (16 bytes) address.
struct IP {
  std::array<uint8_t, 16> bytes{};
  size_t len = 0;  // 4 or 16

  bool Is4() const { return len == 4; }
  // Dotted IPv4 text, or the canonical IPv6 text ("fe80::1", "::"; see core/ip_text.h).
  std::string String() const;
  bool operator==(const IP&) const = default;
};

// An IPv4 dotted address or IPv6 text, optionally in square brackets (a text
// starting with "[" must end with "]"). Texts shorter than 2 characters or
// not an address give none.
std::optional<IP> GetIP(std::string_view s);
// The canonical text of GetIP, or empty.
std::string GetIPStr(std::string_view s);
// (canonical IP text, port) of "ip:port", "[ipv6]:port" or an unbracketed
// "ipv6:port"; ("", 0) when the text is none of these.
std::pair<std::string, int> GetIPandPortStr(std::string_view s);
// "ip:port" or "[ipv6]:port" by the same rule, also taking the short form
// "0:port" for "[::]:port"; empty when the text does not qualify.
std::string GetBindStr(std::string_view s);
// (host, port) for any host name ("db.local:5432", "[::1]:5432"); ("", 0)
// when the text holds a space, ",", "@" or "!", or has no valid port.
std::pair<std::string, int> SplitHostAndPort(std::string_view s);

// Go's net.SplitHostPort: "host:port" or "[host]:port" into its parts (the
// port may be empty or any text). Errors read "address <text>: missing port
// in address" (or "too many colons", "missing ']'", "unexpected '['/']'").
Error SplitHostPort(const std::string& hostport, std::string& host, std::string& port);

// An IP network of CIDR notation ("10.0.0.0/8", "fe80::/10").
struct IPNet {
  IP ip;
  int bits = 0;
  // Whether `ip` lies in the network; an IPv4 address never lies in an IPv6
  // network and the reverse.
  bool Contains(const IP& ip) const;
};
// Go's net.ParseCIDR (a v4-mapped v6 network becomes its v4 form); none when
// `s` is not CIDR notation.
std::optional<IPNet> ParseCIDR(std::string_view s);

// Looks up the addresses of a host name; an error when the lookup fails.
using Resolver = std::function<Error(const std::string& host, std::vector<IP>& out)>;
// The system resolver (getaddrinfo), addresses in its order without repeats.
Error SystemResolve(const std::string& host, std::vector<IP>& out);

// {GetBindStr(s)} when that is not empty; otherwise the host of
// SplitHostAndPort looked up with `resolve`, every address in bind form with
// that port. Empty on a lookup failure or an unusable text.
std::vector<std::string> GetOrResolveBindStr(std::string_view s, const Resolver& resolve = SystemResolve);

}  // namespace lk::xnet
