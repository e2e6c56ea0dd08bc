/*
 * Checks the text forms of raw IP addresses and socket addresses. IPText gets 4 or 16 bytes and
 * writes IPv6 with the longest run of zero groups shortened; SockaddrText adds the port.
 * Unsupported input yields "?" in both.
 */
#include "core/ip_text.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace lk {
namespace {

TEST(IPText, CanonicalForms) {
  const struct {
    const char* in;  // parsed with inet_pton
    const char* want;
  } cases[] = {
      {"0.0.0.0", "0.0.0.0"},
      {"192.168.1.20", "192.168.1.20"},
      {"::", "::"},
      {"::1", "::1"},
      {"::1.2.3.4", "::102:304"},  // IPv4-compatible: hex, where inet_ntop writes it dotted
      {"::0.0.1.2", "::102"},
      {"::ffff:1.2.3.4", "::ffff:1.2.3.4"},  // IPv4-mapped keeps the dotted form
      {"::ffff:0:1.2.3.4", "::ffff:0:102:304"},
      {"fe80::1", "fe80::1"},
      {"2001:DB8::A", "2001:db8::a"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},  // the first of two equal runs
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},        // the longest run
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {"1::", "1::"},
      {"0:0:1::", "0:0:1::"},
  };
  for (const auto& c : cases) {
    uint8_t b[16];
    const bool v4 = inet_pton(AF_INET, c.in, b) == 1;
    ASSERT_TRUE(v4 || inet_pton(AF_INET6, c.in, b) == 1) << c.in;
    EXPECT_EQ(IPText(b, v4 ? 4 : 16), c.want) << c.in;
  }
  // A length of 3 fits neither address family, so even a null pointer is acceptable here.
  EXPECT_EQ(IPText(nullptr, 3), "?");
}

TEST(SockaddrText, IPv4AndIPv6WithPorts) {
  sockaddr_in in{};
  in.sin_family = AF_INET;
  // Ports are stored in network byte order, so the text must be converted back to show 8034.
  in.sin_port = htons(8034);
  inet_pton(AF_INET, "127.0.0.1", &in.sin_addr);
  EXPECT_EQ(SockaddrText(reinterpret_cast<const sockaddr*>(&in)), "127.0.0.1:8034");
  sockaddr_in6 in6{};
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(9200);
  inet_pton(AF_INET6, "::1.2.3.4", &in6.sin6_addr);
  // The brackets separate the address's own colons from the one before the port.
  EXPECT_EQ(SockaddrText(reinterpret_cast<const sockaddr*>(&in6)), "[::102:304]:9200");
  sockaddr un{};
  un.sa_family = AF_UNIX;
  EXPECT_EQ(SockaddrText(&un), "?");
}

}  // namespace
}  // namespace lk
