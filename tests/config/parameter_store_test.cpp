/*
 * Checks how readParameterStore turns a comma-separated list of prefixes into requests and one map
 * of values. A FakeStore answers from prepared pages and records each path and token, so the tests
 * can check the requests as well as the result. Prefixes are read in order, each page by page, and
 * a name found earlier is not replaced by a later one.
 */
#include "config/parameter_store.h"

#include <gtest/gtest.h>

#include "config/harness.h"

namespace lk::config {
namespace {

using testing::FakeStore;
using Values = std::map<std::string, std::string>;
using Calls = std::vector<std::pair<std::string, std::string>>;

// Leaving out the token makes this the last page of its path.
ParameterPage Page(std::vector<Parameter> params, std::string next = "") {
  return ParameterPage{std::move(params), std::move(next)};
}

TEST(ReadParameterStore, EmptyPrefixesReadNothing) {
  FakeStore store;
  Values values;
  EXPECT_FALSE(readParameterStore(store, "", values));
  EXPECT_TRUE(values.empty());
  EXPECT_TRUE(store.calls.empty());
}

TEST(ReadParameterStore, PrefixesGetATrailingSlash) {
  FakeStore store;
  Values values;
  // Only a wholly empty list means no prefixes. An empty entry between two commas still gets its
  // slash and asks for "/".
  EXPECT_FALSE(readParameterStore(store, "/prod/lk,/base/,,x", values));
  EXPECT_EQ(store.calls, (Calls{{"/prod/lk/", ""}, {"/base/", ""}, {"/", ""}, {"x/", ""}}));
}

TEST(ReadParameterStore, KeysAreNamesLessThePrefix) {
  FakeStore store;
  store.pages["/prod/lk/"][""] = Page({
      {"/prod/lk/api-token", "secret"},
      {"/prod/lk/host-id", ""},         // an absent value reads as empty
      {"/prod/lk/", "skipped"},         // not longer than the prefix
      {"/prod/", "skipped"},            // shorter than the prefix
      {"/elsewhere/log-level", "6"},    // outside the prefix: the whole name
      {"", "skipped"},                  // no name
  });
  Values values;
  EXPECT_FALSE(readParameterStore(store, "/prod/lk", values));
  EXPECT_EQ(values, (Values{{"api-token", "secret"}, {"host-id", ""}, {"/elsewhere/log-level", "6"}}));
}

TEST(ReadParameterStore, FirstPrefixWins) {
  FakeStore store;
  store.pages["/a/"][""] = Page({{"/a/api-token", "first"}});
  store.pages["/b/"][""] = Page({{"/b/api-token", "second"}, {"/b/host-id", "7"}});
  Values values;
  // The clash concerns api-token alone; host-id from the second prefix is still added.
  EXPECT_FALSE(readParameterStore(store, "/a,/b", values));
  EXPECT_EQ(values, (Values{{"api-token", "first"}, {"host-id", "7"}}));
}

TEST(ReadParameterStore, PagesUntilTheTokenIsEmptyOrRepeats) {
  FakeStore store;
  store.pages["/p/"][""] = Page({{"/p/a", "1"}}, "t1");
  store.pages["/p/"]["t1"] = Page({{"/p/b", "2"}}, "t2");
  store.pages["/p/"]["t2"] = Page({{"/p/c", "3"}}, "");
  store.pages["/q/"][""] = Page({{"/q/d", "4"}}, "same");
  // The answer repeats the token that was sent, which ends the paging. The values of that page are
  // still kept, so e is in the result.
  store.pages["/q/"]["same"] = Page({{"/q/e", "5"}}, "same");
  Values values;
  EXPECT_FALSE(readParameterStore(store, "/p,/q", values));
  EXPECT_EQ(values, (Values{{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}, {"e", "5"}}));
  EXPECT_EQ(store.calls, (Calls{{"/p/", ""}, {"/p/", "t1"}, {"/p/", "t2"}, {"/q/", ""}, {"/q/", "same"}}));
}

TEST(ReadParameterStore, ErrorsStopWithTheValuesSoFar) {
  const struct {
    const char* name;
    bool empty_reply;
    const char* want;
  } cases[] = {
      {"request error", false, "AccessDenied"},
      {"empty reply", true, "unexpected EOF"},
  };
  for (const auto& c : cases) {
    FakeStore store;
    store.pages["/a/"][""] = Page({{"/a/x", "1"}});
    if (c.empty_reply) {
      // An entry holding nullopt is an empty reply. A path without an entry would get an empty
      // page instead, which is no error.
      store.pages["/b/"][""] = std::nullopt;
    } else {
      store.errors["/b/"] = Error("AccessDenied");
    }
    store.pages["/c/"][""] = Page({{"/c/y", "2"}});
    Values values;
    EXPECT_EQ(readParameterStore(store, "/a,/b,/c", values).text(), c.want) << c.name;
    // The value read from /a/ stays in the map although the call failed. Two requests were made,
    // so /c/ was not asked for after the error at /b/.
    EXPECT_EQ(values, (Values{{"x", "1"}})) << c.name;
    EXPECT_EQ(store.calls.size(), 2u) << c.name;
  }
}

}  // namespace
}  // namespace lk::config
