/*
 * Compares the path helpers with literal results: cleaning a path, joining parts, and replacing a
 * placeholder such as {RUNDIR} in one path or a list.
 */
#include "agents/metricagent/paths.h"

#include <gtest/gtest.h>

namespace lk::metricagent {
namespace {

// A ".." removes the element before it. With none left it is dropped after a root but kept in a
// relative path: in "a/../.." the first cancels "a" and the second remains. An empty result
// becomes ".".
TEST(Paths, CleanPath) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "."},
      {"/", "/"},
      {"a/b", "a/b"},
      {"//a//b//", "/a/b"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/../a", "/a"},
      {"a/../..", ".."},
      {"../../a/..", "../.."},
      {"a/..", "."},
      {"C:\\x\\..\\y", "C:\\x\\..\\y"},  // the backslash is no separator
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

// Empty parts are skipped and the joined path is cleaned, yet joining only empty parts gives ""
// and not ".".
TEST(Paths, JoinPath) {
  EXPECT_EQ(JoinPath({"/var/log/larkspindle/", "lk-es-metrics_42.log"}), "/var/log/larkspindle/lk-es-metrics_42.log");
  EXPECT_EQ(JoinPath({"", "x.log"}), "x.log");
  EXPECT_EQ(JoinPath({"a", "", "b"}), "a/b");
  EXPECT_EQ(JoinPath({"", ""}), "");
}

// The text around the placeholder is joined to the replacement as separate elements, then cleaned,
// so "/var/run/larkspindle/" followed by "/../sock" ends as "/var/run/sock".
TEST(Paths, ReplacePathPart) {
  const struct {
    const char* path;
    const char* part;
    const char* repl;
    const char* want;
  } cases[] = {
      {"{RUNDIR}/lk-aggregator/ipc.gob", "{RUNDIR}", "/var/run/larkspindle",
       "/var/run/larkspindle/lk-aggregator/ipc.gob"},
      {"127.0.0.1:8034", "{RUNDIR}", "/var/run/larkspindle", "127.0.0.1:8034"},
      {"{RUNDIR}/a", "", "/x", "{RUNDIR}/a"},  // empty part: unchanged, not cleaned
      {"//{RUNDIR}/a", "{RUNDIR}", "", "/a"},
      {"{RUNDIR}/../sock", "{RUNDIR}", "/var/run/larkspindle/", "/var/run/sock"},
      {"pre{RUNDIR}post", "{RUNDIR}", "mid", "pre/mid/post"},
      {"{RUNDIR}/{RUNDIR}", "{RUNDIR}", "/r", "/r/{RUNDIR}"},  // the first occurrence only
      {"{RUNDIR}", "{RUNDIR}", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplacePathPart(c.path, c.part, c.repl), c.want) << c.path;
}

TEST(Paths, ReplacePathPartSlice) {
  EXPECT_EQ(ReplacePathPartSlice({"{R}/a", "b"}, "{R}", "/r"), (std::vector<std::string>{"/r/a", "b"}));
  EXPECT_TRUE(ReplacePathPartSlice({}, "{R}", "/r").empty());
}

}  // namespace
}  // namespace lk::metricagent
