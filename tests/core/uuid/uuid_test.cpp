/*
 * Checks the random hex strings of Rand: two lowercase digits per byte asked for, no repeats over
 * a hundred calls, and the whole digit alphabet in use.
 */
#include "core/uuid/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace lk::uuid {
namespace {

TEST(Rand, LengthAndDigits) {
  struct Case {
    std::string got;
    size_t want_len;
  };
  const Case cases[] = {{Rand(), 32}, {Rand(16), 32}, {Rand(4), 8}, {Rand(1), 2}, {Rand(0), 0}, {Rand(1000), 2000}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.size(), c.want_len);
    // An empty string holds no foreign digit either, so the Rand(0) case passes here too.
    EXPECT_EQ(c.got.find_first_not_of("0123456789abcdef"), std::string::npos) << c.got;
  }
}

TEST(Rand, DiffersBetweenCalls) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) seen.insert(Rand());
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Rand, UsesEveryDigit) {
  // 2000 digits from a uniform source: each of the 16 digits shows up.
  const std::string s = Rand(1000);
  for (char d : std::string("0123456789abcdef")) EXPECT_NE(s.find(d), std::string::npos) << d;
}

}  // namespace
}  // namespace lk::uuid
