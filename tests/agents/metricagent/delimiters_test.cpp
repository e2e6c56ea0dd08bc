/*
 * Checks that Delimiters::Set accepts zero, one, two or four bytes and rejects three or five.
 */
#include "agents/metricagent/delimiters.h"

#include <gtest/gtest.h>

namespace lk::metricagent {
namespace {

TEST(Delimiters, Set) {
  const struct {
    std::string in;
    std::string want;  // the value afterwards
    std::string err;
  } cases[] = {
      {"", "", ""},
      {":", ": ", ""},
      {"=;", "=;", ""},
      {"=;:,", "=;:,", ""},
      {"\xc3\xa9", "\xc3\xa9", ""},  // two bytes, one character
      {"abc", "= ", "invalid number of delimiters"},
      {"abcde", "= ", "invalid number of delimiters"},
  };
  for (const auto& c : cases) {
    // Starting from a known value shows that a rejected Set leaves the old one in place, while a
    // single ":" is padded to ": ".
    Delimiters d("= ");
    const Error err = d.Set(c.in);
    EXPECT_EQ(err.text(), c.err) << c.in;
    EXPECT_EQ(d.String(), c.want) << c.in;
  }
}

}  // namespace
}  // namespace lk::metricagent
