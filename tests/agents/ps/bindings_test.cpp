/*
 * Checks how ParseBindings() turns a listen setting into host:port strings and an optional
 * namespace, with and without looking up host names.
 */
#include "agents/ps/bindings.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lk::ps {
namespace {

// The port follows the last colon, so "fe80::1:9300" becomes "[fe80::1]:9300". A mapped IPv4
// address loses its prefix, and one bad piece voids the whole list.
TEST(ParseBindings, WithoutResolving) {
  const struct {
    const char* text;
    bool some;
    std::vector<std::string> bind;
    const char* ns;
  } cases[] = {
      {"127.0.0.1:9200", true, {"127.0.0.1:9200"}, ""},
      {"0:9200,::ffff:10.0.0.1:80,[::1]:9201", true, {"[::]:9200", "10.0.0.1:80", "[::1]:9201"}, ""},
      {"ns@(127.0.0.1:9200)", true, {"127.0.0.1:9200"}, "ns"},
      {"ns@(127.0.0.1:9200,fe80::1:9300)", true, {"127.0.0.1:9200", "[fe80::1]:9300"}, "ns"},
      // Malformed namespaces, host names, empty pieces: none.
      {"ns@127.0.0.1:9200", false, {}, ""},
      {"@(127.0.0.1:9200)", false, {}, ""},
      {"ns@()", false, {}, ""},
      {"ns@(1.2.3.4:1)@(5.6.7.8:2)", false, {}, ""},
      {"127.0.0.1:9200,db1:9200", false, {}, ""},
      {"127.0.0.1:9200,", false, {}, ""},
      {"", false, {}, ""},
  };
  for (const auto& c : cases) {
    const std::optional<Bindings> b = ParseBindings(c.text, false);
    ASSERT_EQ(b.has_value(), c.some) << c.text;
    if (!b) continue;
    EXPECT_EQ(b->bind, c.bind) << c.text;
    EXPECT_EQ(b->ns, c.ns) << c.text;
  }
}

TEST(ParseBindings, ResolvingSortsEveryAddress) {
  const std::optional<Bindings> b = ParseBindings("localhost:9200,10.0.0.2:1", true);
  ASSERT_TRUE(b);
  ASSERT_FALSE(b->bind.empty());
  EXPECT_TRUE(std::is_sorted(b->bind.begin(), b->bind.end()));
  // Looks for single entries because localhost may also resolve to an IPv6 address, depending on
  // the machine.
  EXPECT_NE(std::find(b->bind.begin(), b->bind.end(), "10.0.0.2:1"), b->bind.end());
  EXPECT_NE(std::find(b->bind.begin(), b->bind.end(), "127.0.0.1:9200"), b->bind.end());
}

}  // namespace
}  // namespace lk::ps
