/*
 * Checks how LogTargetFor turns the log options into a file, syslog or stderr target, and that it
 * refuses other log types. The agent name and host id together form the file name or the syslog
 * tag.
 */
#include "agents/metricagent/log_target.h"

#include <gtest/gtest.h>

#include <limits>

namespace lk::metricagent {
namespace {

using Kind = LogTarget::Kind;

TEST(LogTarget, ByLogType) {
  const struct {
    const char* what;
    std::function<void(Options&)> set;
    Kind kind;
    std::string path, tag;
    // The saturating row passes a tenth of the int64_t maximum and expects the maximum itself: the
    // option is scaled up, and the product is capped instead of overflowing.
    int64_t max_size;
    int max_backups;
  } cases[] = {
      {"defaults", [](Options&) {}, Kind::File, "/var/log/larkspindle/lk-es-metrics_42.log", "", 50000000, 5},
      {"sizes and a directory without the slash",
       [](Options& o) {
         o.logDir = "/tmp/logs";
         o.logMaxSize = 0;
         o.logMaxBackups = 0;
       },
       Kind::File, "/tmp/logs/lk-es-metrics_42.log", "", 0, 0},
      {"huge size saturates",
       [](Options& o) { o.logMaxSize = std::numeric_limits<int64_t>::max() / 10; },
       Kind::File, "/var/log/larkspindle/lk-es-metrics_42.log", "", std::numeric_limits<int64_t>::max(), 5},
      {"syslog", [](Options& o) { o.logType = "syslog"; }, Kind::Syslog, "", "lk-es-metrics_42", 0, 0},
      {"stderr", [](Options& o) { o.logType = "stderr"; }, Kind::Stderr, "", "", 0, 0},
  };
  for (const auto& c : cases) {
    // Fresh options for each row, so that a setter changes only what its row is about.
    Options o;
    o.hostId = 42;
    c.set(o);
    LogTarget t;
    ASSERT_FALSE(LogTargetFor(o, "lk-es-metrics", t)) << c.what;
    EXPECT_EQ(t.kind, c.kind) << c.what;
    EXPECT_EQ(t.path, c.path) << c.what;
    EXPECT_EQ(t.tag, c.tag) << c.what;
    // The file settings matter for a file target only; the zeros in the other rows are never
    // compared.
    if (c.kind == Kind::File) {
      EXPECT_EQ(t.file.MaxSize, c.max_size) << c.what;
      EXPECT_EQ(t.file.MaxBackups, c.max_backups) << c.what;
      EXPECT_TRUE(t.file.CaptureStderr) << c.what;
      EXPECT_TRUE(t.file.CaptureStdout) << c.what;
    }
  }
}

TEST(LogTarget, IllegalType) {
  // Matching is exact: "File" fails on its capital letter, and an empty type does not fall back to
  // the default.
  for (const char* type : {"bogus", "", "File", "stdout"}) {
    Options o;
    o.logType = type;
    LogTarget t;
    EXPECT_EQ(LogTargetFor(o, "lk-es-metrics", t).text(), std::string("illegal value for --log-type: ") + type);
  }
}

}  // namespace
}  // namespace lk::metricagent
