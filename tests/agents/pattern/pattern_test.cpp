/*
 * Checks how New() compiles a whitelist and a blacklist expression into a PatternFilter, and how
 * CanSample() then applies the two to a query text.
 */
#include "agents/pattern/pattern.h"

#include <gtest/gtest.h>

namespace lk::pattern {
namespace {

// With both expressions broken the whitelist error is reported, as it is compiled first.
TEST(PatternFilter, New) {
  const struct {
    const char* whitelist;
    const char* blacklist;
    const char* err;
  } cases[] = {
      {"", "", ""},
      {"users", "secret", ""},
      {"(", "", "Invalid whitelist pattern: missing ): ("},
      {"", "[a", "Invalid blacklist pattern: missing ]: [a"},
      {"(", "[a", "Invalid whitelist pattern: missing ): ("},
  };
  for (const auto& c : cases) {
    // Starts with an expression in place, so that a failed New() can be seen to leave the filter
    // as it was.
    PatternFilter f(std::make_shared<const re2::RE2>("old"), nullptr);
    const Error err = New(c.whitelist, c.blacklist, f);
    EXPECT_EQ(err.text(), c.err) << c.whitelist << " / " << c.blacklist;
    if (err) {
      ASSERT_NE(f.whitelist(), nullptr);  // unchanged
      EXPECT_EQ(f.whitelist()->pattern(), "old");
      continue;
    }
    // An empty text means no expression.
    EXPECT_EQ(f.whitelist() == nullptr, *c.whitelist == '\0');
    EXPECT_EQ(f.blacklist() == nullptr, *c.blacklist == '\0');
  }
}

// An expression matches anywhere unless anchored, and "^" means the start of the whole text, not
// of a line: "^b" does not match "a\nb".
TEST(PatternFilter, CanSample) {
  const struct {
    const char* whitelist;
    const char* blacklist;
    const char* text;
    bool want;
  } cases[] = {
      {"", "", "select 1", true},
      {"", "", "", true},
      {"users", "", "select * from users where id=1", true},  // anywhere in the text
      {"users", "", "select 1", false},
      {"", "secret", "select secret from t", false},
      {"", "secret", "select 1", true},
      {"users", "secret", "select secret from users", false},  // the blacklist wins
      {"users", "secret", "select secret from t", false},
      {"^select", "", "  select 1", false},
      {"(?i)^SELECT", "", "select 1", true},
      {"^b", "", "a\nb", false},
  };
  for (const auto& c : cases) {
    PatternFilter f;
    ASSERT_FALSE(New(c.whitelist, c.blacklist, f));
    EXPECT_EQ(f.CanSample(c.text), c.want) << c.whitelist << " / " << c.blacklist << " / " << c.text;
  }
  // A filter that never went through New() has no expressions and lets everything pass.
  EXPECT_TRUE(PatternFilter().CanSample("anything"));
}

}  // namespace
}  // namespace lk::pattern
