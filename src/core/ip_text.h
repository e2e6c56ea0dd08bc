// The text forms of IP addresses and socket addresses that the agent uses in
// every line and error it writes: dotted IPv4; IPv6 in lower-case hex groups
// without leading zeros, the longest run of two or more zero groups (the
// first of equal runs) written "::", and the dotted form only for an
// IPv4-mapped address ("::ffff:1.2.3.4"; an IPv4-compatible one is hex:
// "::102:304"). Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct sockaddr;

namespace lk {

// `len` is 4 (IPv4) or 16 (IPv6); other lengths give "?".
std::string IPText(const uint8_t* bytes, size_t len);

// "ip:port" for IPv4, "[ip]:port" for IPv6; "?" for other families.
std::string SockaddrText(const sockaddr* sa);

}  // namespace lk
