/*
 * Checks CompileRegexp, which fills a shared RE2 expression and returns an Error, and
 * MatchesAnywhere, which searches a text with it. One table covers refused patterns, the other the
 * matching rules that callers depend on.
 */
#include "core/digest/regexp.h"

#include <gtest/gtest.h>

#include <string>

namespace lk::digest {
namespace {

TEST(CompileRegexp, RefusedPatternsGiveRE2sErrorQuietly) {
  const struct {
    const char* pattern;
    const char* err;
  } cases[] = {
      {"(", "missing ): ("},
      {"[a", "missing ]: [a"},
      {"a**", "bad repetition operator: **"},
      {"\\8", "invalid escape sequence: \\8"},
  };
  for (const auto& c : cases) {
    // Start with a valid expression, so that the checks below can show that a failed compile
    // leaves the caller's pointer as it was.
    Regexp re = std::make_shared<const re2::RE2>("kept");
    ::testing::internal::CaptureStderr();
    const Error err = CompileRegexp(c.pattern, re);
    // RE2 can log parse errors to stderr by itself; the error should reach the caller through the
    // return value alone.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.pattern;
    EXPECT_EQ(err.text(), c.err) << c.pattern;
    ASSERT_NE(re, nullptr);
    EXPECT_EQ(re->pattern(), "kept");
  }
}

// The semantics the options expect: Perl-like syntax, UTF-8, leftmost-first
// alternation, "." not matching a newline, "^" and "$" at the text's ends.
TEST(CompileRegexp, Semantics) {
  const struct {
    const char* pattern;
    std::string text;
    bool matches;
    const char* first;  // the first match when it matches
  } cases[] = {
      {"a|ab", "xab", true, "a"},
      {"(?i)select\\s+\\d+", "SELECT  42", true, "SELECT  42"},
      {"app=\\w+", "/* app=web */", true, "app=web"},
      {"é.", "café!", true, "é!"},
      {"a.c", "a\nc", false, ""},
      {"^b", "a\nb", false, ""},
      {"a$", "a\nb", false, ""},
      {"(?s)a.c", "a\nc", true, "a\nc"},
      {"(?m)^b", "a\nb", true, "b"},
  };
  for (const auto& c : cases) {
    Regexp re;
    ASSERT_FALSE(CompileRegexp(c.pattern, re)) << c.pattern;
    EXPECT_EQ(MatchesAnywhere(*re, c.text), c.matches) << c.pattern;
    if (!c.matches) continue;
    re2::StringPiece first;
    // Asking for one submatch yields the whole match. first is a view into c.text, so it is copied
    // into a string for the comparison.
    ASSERT_TRUE(re->Match(c.text, 0, c.text.size(), re2::RE2::UNANCHORED, &first, 1)) << c.pattern;
    EXPECT_EQ(std::string(first.data(), first.size()), c.first) << c.pattern;
  }
}

}  // namespace
}  // namespace lk::digest
