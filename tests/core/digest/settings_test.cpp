/*
 * Tests the process-wide digest settings through their setters. CurrentSettings returns a copy for
 * inspection, while the tag lists are checked through TagAllowed. Besides defaults and limits, the
 * tests pin what a failing setter leaves behind, and that readers see whole lists while another
 * thread replaces them.
 */
#include "core/digest/settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace lk::digest {
namespace {

// The settings outlive a test, so they are reset before and after each one.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSettings(); }
  void TearDown() override { ResetSettings(); }
};

// The pattern text of each verb's strip expression; "" when off.
std::vector<std::string> StripPatterns() {
  const Settings s = CurrentSettings();
  std::vector<std::string> out;
  for (Verb v : {Verb::kInsert, Verb::kSelect, Verb::kUpdate}) out.push_back(s.Strip(v) ? s.Strip(v)->pattern() : "");
  return out;
}

// Settings are changed first, since a reset that did nothing would otherwise pass.
TEST_F(SettingsTest, Defaults) {
  SetMaxLength(7);
  SetStopwords({"from"});
  SetDenylistedTags({"uuid"});
  ASSERT_FALSE(SetColumnStripRegexp("x"));
  ASSERT_FALSE(SetPreserveLiteralRegexp("*"));
  ResetSettings();
  const Settings s = CurrentSettings();
  EXPECT_EQ(s.maxLength, 2048u);
  ASSERT_NE(s.stopwords, nullptr);
  EXPECT_TRUE(s.stopwords->empty());
  EXPECT_EQ(StripPatterns(), (std::vector<std::string>{"", "", ""}));
  EXPECT_FALSE(s.protectAll);
  EXPECT_EQ(s.protect, nullptr);
  EXPECT_TRUE(TagAllowed("uuid"));
}

TEST_F(SettingsTest, MaxLength) {
  // Values outside 1 to 65000 all become 65000, including zero and negative ones; they are not
  // rejected and do not keep the previous limit.
  const struct {
    int64_t in;
    size_t want;
  } cases[] = {{-1, 65000}, {0, 65000}, {1, 1}, {2048, 2048}, {65000, 65000}, {65001, 65000}, {INT64_MIN, 65000}};
  for (const auto& c : cases) {
    SetMaxLength(c.in);
    EXPECT_EQ(CurrentSettings().maxLength, c.want) << c.in;
  }
}

TEST_F(SettingsTest, StopwordsAreBytes) {
  // The explicit length 3 is needed because a string built from the literal alone would end at its
  // NUL byte.
  SetStopwords({"from", std::string("a\0\xff", 3)});
  EXPECT_EQ(*CurrentSettings().stopwords, (std::vector<std::string>{"from", std::string("a\0\xff", 3)}));
}

// A digest working on its copy must keep the same words and expressions to the end, even if a
// setter runs meanwhile.
TEST_F(SettingsTest, ACopyIsNotChangedBySetters) {
  SetStopwords({"from"});
  ASSERT_FALSE(SetColumnStripRegexp("x"));
  const Settings before = CurrentSettings();
  SetStopwords({"where"});
  ASSERT_FALSE(SetColumnStripRegexp(""));
  EXPECT_EQ(*before.stopwords, std::vector<std::string>{"from"});
  ASSERT_NE(before.Strip(Verb::kSelect), nullptr);
  EXPECT_EQ(before.Strip(Verb::kSelect)->pattern(), "x");
}

TEST_F(SettingsTest, TagLists) {
  const struct {
    std::vector<std::string> deny, allow;
    std::vector<std::string> kept, dropped;
  } cases[] = {
      {{}, {}, {"uuid", "app", ""}, {}},
      {{"uuid", "", "db"}, {}, {"app", "", "UUID"}, {"uuid", "db"}},
      // A non-empty allowlist decides alone: the denylist is not consulted.
      {{"app"}, {"app", "user"}, {"app", "user"}, {"db", "uuid", ""}},
      // Empty names are skipped, so this allowlist is empty.
      {{"db"}, {""}, {"app"}, {"db"}},
  };
  for (const auto& c : cases) {
    SetDenylistedTags(c.deny);
    SetAllowlistedTags(c.allow);
    for (const auto& name : c.kept) EXPECT_TRUE(TagAllowed(name)) << name;
    for (const auto& name : c.dropped) EXPECT_FALSE(TagAllowed(name)) << name;
  }
}

TEST_F(SettingsTest, ColumnStripRegexp) {
  const struct {
    const char* pattern;
    std::vector<std::string> verbs;
    const char* err;
    // The rows build on each other, because the settings are not reset between steps. Setting "b"
    // for select alone, for example, leaves "^select" from the first row in place for the other
    // two verbs. Moving a row changes what the later ones must expect.
    std::vector<std::string> want;  // insert, select, update
  } steps[] = {
      {"^select", {}, "", {"^select", "^select", "^select"}},
      {"b", {"select"}, "", {"^select", "b", "^select"}},
      {"c", {"update", "insert"}, "", {"c", "b", "c"}},
      // The first unsupported verb stops the work; verbs before it are set.
      {"d", {"insert", "delete", "update"}, "unsupported verb: delete", {"d", "b", "c"}},
      {"e", {"INSERT"}, "unsupported verb: INSERT", {"d", "b", "c"}},
      // A compile error clears the verb's expression and stops.
      {"(", {"select", "update"}, "missing ): (", {"d", "", "c"}},
      {"", {"insert"}, "", {"", "", "c"}},
      {"", {}, "", {"", "", ""}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.pattern);
    EXPECT_EQ(SetColumnStripRegexp(s.pattern, s.verbs).text(), s.err);
    EXPECT_EQ(StripPatterns(), s.want);
  }
}

// "*" alone is not compiled but sets protectAll, and a real pattern switches that off again. The
// steps share state: the last one follows "*" to show that a failed compile also clears protectAll
// instead of keeping the earlier choice.
TEST_F(SettingsTest, PreserveLiteralRegexp) {
  const struct {
    const char* pattern;
    const char* err;
    bool all;
    const char* protect;  // "" when none
  } steps[] = {
      {"*", "", true, ""},
      {"[a-z]+_id", "", false, "[a-z]+_id"},
      {"", "", false, ""},
      {"*", "", true, ""},
      {"a**", "bad repetition operator: **", false, ""},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.pattern);
    EXPECT_EQ(SetPreserveLiteralRegexp(s.pattern).text(), s.err);
    const Settings got = CurrentSettings();
    EXPECT_EQ(got.protectAll, s.all);
    EXPECT_EQ(got.protect ? got.protect->pattern() : "", s.protect);
  }
}

// Digests read the settings while they are replaced: every read sees one
// whole list.
TEST_F(SettingsTest, ReadWhileReplaced) {
  // Start with exactly one word, so the size check in the loop also holds before the writer's
  // first update.
  SetStopwords({"start"});
  std::thread writer([] {
    for (int i = 0; i < 200; ++i) {
      SetDenylistedTags({"db", std::to_string(i)});
      SetStopwords({std::to_string(i)});
    }
  });
  for (int i = 0; i < 200; ++i) {
    // The temporary copy lives until the end of this statement and keeps its list alive while the
    // writer installs another.
    EXPECT_EQ(CurrentSettings().stopwords->size(), 1u);
    EXPECT_TRUE(TagAllowed("app"));
  }
  // After the join the writer's last round, i = 199, is certain to be in force, so exact values
  // can be checked.
  writer.join();
  EXPECT_FALSE(TagAllowed("db"));
  EXPECT_EQ(*CurrentSettings().stopwords, std::vector<std::string>{"199"});
}

}  // namespace
}  // namespace lk::digest
