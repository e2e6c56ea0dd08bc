/*
 * Turns raw network-order address bytes into text. SockaddrText picks the address and port out of
 * the structure its family names and leaves the address to IPText, which chooses the form by
 * length alone. Callers must supply as many readable bytes as that length or family implies.
 */
#include "core/ip_text.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>

namespace lk {
namespace {

std::string Dotted(const uint8_t* b) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return buf;
}

std::string IPv6Text(const uint8_t* b) {
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::equal(kMapped, kMapped + 12, b)) return "::ffff:" + Dotted(b + 12);
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  // The longest run of zero groups, the first of equal ones; one group alone stays.
  int best = -1, bestLen = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > bestLen) {
      best = i;
      bestLen = j - i;
    }
    i = j;
  }
  std::string out;
  char hex[5];
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      // For 2001:db8:0:0:0:0:0:1, best is 2 and bestLen is 5: i moves to 6, the loop steps it to
      // 7, and the text is 2001:db8::1.
      i += bestLen - 1;
      continue;
    }
    // The :: already separates, so the group after it adds no colon of its own.
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(hex, sizeof hex, "%x", groups[i]);
    out += hex;
  }
  return out;
}

}  // namespace

std::string IPText(const uint8_t* bytes, size_t len) {
  if (len == 4) return Dotted(bytes);
  if (len == 16) return IPv6Text(bytes);
  return "?";
}

std::string SockaddrText(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    return IPText(reinterpret_cast<const uint8_t*>(&in->sin_addr), 4) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    return "[" + IPText(in6->sin6_addr.s6_addr, 16) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return "?";
}

}  // namespace lk
