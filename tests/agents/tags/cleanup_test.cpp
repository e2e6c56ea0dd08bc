/*
 * Runs a table of tag lists through cleanupTagNameValue and compares each result, order included,
 * with the expected list.
 */
#include <gtest/gtest.h>

#include "agents/tags/tags.h"
#include "agents/tags/tag_printer.h"

namespace lk::tags {
namespace {

using Tags = std::vector<apiclient::Tag>;

// Cleaning comes before merging and comparing. The values "b_z" and "b~" show it: raw, "b~" is
// greater because '~' sorts after '_', but cleaned it is "b_", so "b_z" wins. In the same way "a
// b" and "a/b" both become "a_b" and leave one tag.
TEST(CleanupTagNameValue, Cases) {
  const struct {
    const char* name;
    Tags in;
    Tags want;  // in ascending key order
  } cases[] = {
      {"allowed characters kept", {{"a.b,c:d_e#f-G9", "x-Y.1"}}, {{"a.b,c:d_e#f-G9", "x-Y.1"}}},
      {"space and slash", {{"data center/1", "eu west"}}, {{"data_center_1", "eu_west"}}},
      {"one _ per character, not per byte", {{"\xc3\xa9", "\xf0\x9f\x99\x82x"}}, {{"_", "_x"}}},
      {"an invalid byte is one character", {{"a\xff", ""}}, {{"a_", ""}}},
      {"empty key dropped", {{"", "v"}, {"k", ""}}, {{"k", ""}}},
      {"duplicate key keeps the greater value", {{"env", "prod"}, {"env", "qa"}, {"env", "dev"}}, {{"env", "qa"}}},
      {"keys equal once cleaned merge", {{"a b", "1"}, {"a/b", "2"}, {"a_b", ""}}, {{"a_b", "2"}}},
      {"values compared once cleaned", {{"k", "b_z"}, {"k", "b~"}}, {{"k", "b_z"}}},
      {"duplicates from a list of items", {{"env", ""}, {"role", ""}, {"env", ""}}, {{"env", ""}, {"role", ""}}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanupTagNameValue(c.in), c.want) << c.name;
  }
}

}  // namespace
}  // namespace lk::tags
