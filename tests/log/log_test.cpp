/*
 * Tests the log's line format, its exit paths and the switching of outputs. The fixtures build on
 * LogTest, whose fake clock and time zone make each header predictable. Format tests set a level,
 * make a call and compare what the capturing output received. Exit tests run in a child process
 * that is judged by its status and its stderr, and the output tests swap the log's destination,
 * then look at the file or the output that was replaced.
 */
#include "log/log.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "log/capture.h"
#include "support/testsupport.h"

// Counts how often a value is formatted.
struct Counted {
  // A pointer, because the formatter receives a const Counted and still has to update the caller's
  // counter.
  int* formatted;
};
template <>
struct fmt::formatter<Counted> : fmt::formatter<int> {
  // Increments first, so the text produced is the new count: 1 for the first formatting.
  auto format(const Counted& c, fmt::format_context& ctx) const {
    return fmt::formatter<int>::format(++*c.formatted, ctx);
  }
};

namespace lk::log {
namespace {

using testing::Captured;
using testing::kHeader;
using testing::Pid;

// Inside lk::log the name testing means lk::log::testing, which is why GoogleTest's own names are
// written with a leading ::.
class LineFormat : public testing::LogTest {};

TEST_F(LineFormat, TagPidAndText) {
  // The pid tag depends on the level that is set, not on the level of the line: a warning carries
  // it when the log is at Info and loses it when the log is at Warn.
  const struct {
    const char* name;
    LogLevel level;
    std::function<void()> call;
    std::vector<Captured> want;  // "{pid}" stands for "pid[N] "
  } cases[] = {
      {"printf at info", LogLevel::Info, [] { Printf("connected to {} port {}", "db", 9200); },
       {{LogLevel::Info, "[INFO] {pid}connected to db port 9200\n"}}},
      {"println joins by spaces", LogLevel::Info,
       [] { Println("a", 1, true, 1.5, Error("bad"), std::string("s")); },
       {{LogLevel::Info, "[INFO] {pid}a 1 true 1.5 bad s\n"}}},
      {"quoted value", LogLevel::Info, [] { Printf("name {}", text::Quote("a\"b")); },
       {{LogLevel::Info, "[INFO] {pid}name \"a\\\"b\"\n"}}},
      {"warning at info has pid", LogLevel::Info, [] { Warnf("disk full"); },
       {{LogLevel::Warn, "[WARN] {pid}disk full\n"}}},
      {"warning at warn has no pid", LogLevel::Warn, [] { Warnf("disk full"); },
       {{LogLevel::Warn, "[WARN] disk full\n"}}},
      {"warnln at warn", LogLevel::Warn, [] { Warnln("a", 2); },
       {{LogLevel::Warn, "[WARN] a 2\n"}}},
      {"info below warn is dropped", LogLevel::Warn, [] { Printf("x"); Println("x"); }, {}},
      {"warning below warn is dropped", LogLevel::Error, [] { Warnf("x"); Warnln("x"); }, {}},
      {"debug below debug is dropped", LogLevel::Verbose, [] { Debugf("x"); Debugln("x"); }, {}},
      {"debug at debug", LogLevel::Debug, [] { Debugf("d {}", 1); Debugln("e", 2); },
       {{LogLevel::Debug, "[DEBUG] {pid}d 1\n"}, {LogLevel::Debug, "[DEBUG] {pid}e 2\n"}}},
      {"nothing at disabled", LogLevel::Disabled, [] { Warnf("x"); Printf("x"); Debugf("x"); }, {}},
      {"text ending in a newline gets no second one", LogLevel::Info, [] { Printf("done\n"); },
       {{LogLevel::Info, "[INFO] {pid}done\n"}}},
      {"empty text", LogLevel::Warn, [] { Warnf(""); }, {{LogLevel::Warn, "[WARN] \n"}}},
      {"multi-line text is one line write", LogLevel::Warn, [] { Warnf("a\nb"); },
       {{LogLevel::Warn, "[WARN] a\nb\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetLevel(c.level);
    c.call();
    std::vector<Captured> want;
    for (const Captured& w : c.want) {
      std::string line = w.line;
      // 5 is the length of "{pid}". Pid() ends in a space, so the message follows directly. Rows
      // without the placeholder stay as they are.
      if (auto at = line.find("{pid}"); at != std::string::npos) line.replace(at, 5, Pid());
      want.push_back({w.level, kHeader + line});
    }
    // Lines() also empties the capture, so the next case starts with no lines. A dropped call must
    // give an empty vector.
    EXPECT_EQ(Lines(), want);
  }
}

// POSIX counts TZ offsets west of Greenwich as positive, so the fixture's LKT-2 is two hours ahead
// of UTC.
TEST_F(LineFormat, HeaderUsesLocalTimeOfTheLogClock) {
  // 22:42 UTC is 00:42 of the next day, local.
  clock_.Set(testing::TestTime() + std::chrono::hours(9));
  Warnf("late");
  EXPECT_EQ(Lines(), (std::vector<Captured>{
                         {LogLevel::Warn, "2024/01/06 00:42:07 [WARN] " + Pid() + "late\n"}}));
}

TEST_F(LineFormat, CallBelowItsLevelFormatsNothing) {
  int formatted = 0;
  SetLevel(LogLevel::Warn);
  Printf("{}", Counted{&formatted});
  Debugf("{}", Counted{&formatted});
  EXPECT_EQ(formatted, 0);
  Warnf("{}", Counted{&formatted});
  EXPECT_EQ(formatted, 1);
  EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(LineFormat, SourcePositionNamesTheCaller) {
  // 9 is clamped to Debug with source positions on, so the debug calls below are written too.
  SetLevel(LogLevel{9});
  // Each call returns the line it is on.
  const struct {
    // The log call and its return must share one source line, or __LINE__ would differ from the
    // position in the header.
    std::function<int()> call;
    std::string tagged;
  } cases[] = {
      {[] { Printf("p {}", 1); return __LINE__; }, "[INFO] {pid}p 1\n"},
      {[] { Println("q", 2); return __LINE__; }, "[INFO] {pid}q 2\n"},
      {[] { Warnf("w"); return __LINE__; }, "[WARN] {pid}w\n"},
      {[] { Warnln("w", 3); return __LINE__; }, "[WARN] {pid}w 3\n"},
      {[] { Debugf("d"); return __LINE__; }, "[DEBUG] {pid}d\n"},
      {[] { Debugln("d"); return __LINE__; }, "[DEBUG] {pid}d\n"},
      {[] { WriteLine(LogLevel::Info, "plain"); return __LINE__; }, "plain\n"},
  };
  for (const auto& c : cases) {
    const int line = c.call();
    std::string tagged = c.tagged;
    if (auto at = tagged.find("{pid}"); at != std::string::npos) tagged.replace(at, 5, Pid());
    const auto got = Lines();
    // Stops here on a wrong count, since got[0] must exist below.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].line, kHeader + "log_test.cpp:" + std::to_string(line) + ": " + tagged);
  }
  SetLevel(LogLevel::Debug);
  Debugf("no position");
  EXPECT_EQ(Lines(), (std::vector<Captured>{
                         {LogLevel::Debug, kHeader + "[DEBUG] " + Pid() + "no position\n"}}));
}

class FatalExit : public testing::LogTest {};

TEST_F(FatalExit, WritesTheLineAndExitsWithStatusOne) {
  // Fatal puts a space between two operands only when neither is a string: "a", 1, 2, "b" becomes
  // "a1 2b". With the log disabled nothing is printed, but the process still exits with status 1.
  const struct {
    const char* name;
    LogLevel level;
    std::function<void()> call;
    std::string stderr_regex;
  } cases[] = {
      {"fatalf at info", LogLevel::Info, [] { Fatalf("boom {}", 7); },
       "^2024/01/05 15:42:07 \\[FATAL\\] pid\\[[0-9]+\\] boom 7\n$"},
      {"fatalln at info", LogLevel::Info, [] { Fatalln("host-id flag required.", 0); },
       "^2024/01/05 15:42:07 \\[FATAL\\] pid\\[[0-9]+\\] host-id flag required\\. 0\n$"},
      {"fatal concatenates", LogLevel::Warn, [] { Fatal("a", 1, 2, "b", "c", 3, Error("e")); },
       "^2024/01/05 15:42:07 \\[FATAL\\] a1 2bc3 e\n$"},
      {"fatal at fatal has no pid", LogLevel::Fatal, [] { Fatalf("x"); },
       "^2024/01/05 15:42:07 \\[FATAL\\] x\n$"},
      {"no line at disabled", LogLevel{-3}, [] { Fatalf("x"); }, "^$"},
      {"no line at disabled (ln)", LogLevel::Disabled, [] { Fatalln("x"); }, "^$"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The block runs in a child process, so its SetOutput and SetLevel don't reach the parent. The
    // child has to write to stderr because that is what the regex is matched against, and its pid
    // is matched as digits only.
    EXPECT_EXIT(
        {
          SetOutput(StderrOutput());
          SetLevel(c.level);
          c.call();
        },
        ::testing::ExitedWithCode(1), c.stderr_regex);
  }
}

// WriteLine adds the time header but no level tag, so the text brings its own.
TEST_F(FatalExit, ExitAfterUsesTheGivenStatus) {
  EXPECT_EXIT(
      {
        SetOutput(StderrOutput());
        ExitAfter(3, [] { WriteLine(LogLevel::Fatal, "[FATAL] api-token flag required."); });
      },
      ::testing::ExitedWithCode(3),
      "^2024/01/05 15:42:07 \\[FATAL\\] api-token flag required\\.\n$");
}


// Write never returns, so the exit has to come from the watchdog. StuckOutput waits until a timer
// is pending on the fake clock and then advances it five seconds, so no real time has to pass.
TEST_F(FatalExit, WatchdogEndsTheProcessWhenTheOutputIsStuck) {
  EXPECT_EXIT(
      {
        SetOutput(std::make_unique<testing::StuckOutput>(clock_));
        Fatalf("never written");
      },
      ::testing::ExitedWithCode(1), "");
}

// These tests replace the capturing output, so they do not read Lines().
class Outputs : public testing::LogTest {
 protected:
  // Destroyed after TearDown, which has by then put the saved output back.
  lk::testing::TempDir dir_;
};

TEST_F(Outputs, UseLogfileKeepsTheSourcePositionFlag) {
  SetLevel(LogLevel::Source);
  const std::string path = dir_ / "agent.log";
  ASSERT_FALSE(UseLogfile(path));
  // Kept on one source line so that __LINE__ matches the logged position.
  Printf("to the file"); const int line = __LINE__;
  EXPECT_EQ(lk::testing::ReadFile(path), kHeader + "log_test.cpp:" + std::to_string(line) +
                                             ": [INFO] " + Pid() + "to the file\n");
}

TEST_F(Outputs, UseLogfilePassesTheOptions) {
  const std::string path = dir_ / "agent.log";
  ASSERT_FALSE(UseLogfile(path, {.MaxSize = 100, .MaxBackups = 0}));
  // Each line is over 70 bytes, so two don't fit in 100. The second and third calls each rotate
  // the file, which leaves two backups.
  for (int i = 0; i < 3; ++i) Printf("line {} of some length to pass the limit", i);
  EXPECT_EQ(logfile::Glob(path + ".*").size(), 2u);
}

// The capturing output stays installed when the open fails, so capture_ is still valid and Lines()
// can be read here.
TEST_F(Outputs, UseLogfileFailureKeepsTheCurrentOutput) {
  const std::string path = dir_ / "missing/agent.log";
  const Error err = UseLogfile(path);
  EXPECT_EQ(err.text(), "open " + path + ": no such file or directory");
  Warnf("still here");
  EXPECT_EQ(Lines(), (std::vector<Captured>{
                         {LogLevel::Warn, kHeader + "[WARN] " + Pid() + "still here\n"}}));
}

TEST_F(Outputs, UseSyslogSucceeds) {
  // An output whose lines outlive it: UseSyslog destroys the output it replaces.
  struct Recorder : Output {
    explicit Recorder(std::shared_ptr<std::vector<std::string>> l) : lines(std::move(l)) {}
    void Write(LogLevel, std::string_view line) override { lines->emplace_back(line); }
    std::shared_ptr<std::vector<std::string>> lines;
  };
  auto replaced = std::make_shared<std::vector<std::string>>();
  SetOutput(std::make_unique<Recorder>(replaced));
  EXPECT_FALSE(UseSyslog("lk-es-metrics_42"));
  Printf("to syslog");
  EXPECT_TRUE(replaced->empty());  // the line went to syslog, not to the replaced output
}

}  // namespace
}  // namespace lk::log
