/*
 * Checks the calls that end the process with a given status after writing a last log line.
 * EXPECT_EXIT runs such a call in a child process and matches its exit status and stderr, so the
 * output and level set inside the block do not reach the other tests.
 */
#include "agents/common/fatal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

#include "core/task.h"
#include "log/capture.h"

namespace lk::common {

// A named, exported thrower whose frame the panic line shows.
[[gnu::noinline]] void FatalTestThrower() { throw std::runtime_error("boom"); }

namespace {

using log::LogLevel;

class FatalTest : public log::testing::LogTest {};

// Start of a regex, so brackets, dots and parentheses in the text appended to it are escaped. With
// ^ here and $ at the end, stray output on stderr fails the match.
constexpr char kHead[] = "^2024/01/05 15:42:07 ";

TEST_F(FatalTest, WritesTheFatalLineAndExitsWithTheStatus) {
  const struct {
    const char* name;
    LogLevel level;
    std::function<void()> call;
    int status;
    std::string stderrRegex;
  } cases[] = {
      {"fatalln", LogLevel::Info, [] { Fatalln(3, "api-token flag required."); }, 3,
       std::string(kHead) + "\\[FATAL\\] pid\\[[0-9]+\\] api-token flag required\\.\n$"},
      {"values joined", LogLevel::Warn, [] { Fatalln(4, "proxy:", 8080, true); }, 4,
       std::string(kHead) + "\\[FATAL\\] pid\\[[0-9]+\\] proxy: 8080 true\n$"},
      {"fatalf", LogLevel::Info, [] { Fatalf(7, "cannot fetch {} ({})", "config", 500); }, 7,
       std::string(kHead) + "\\[FATAL\\] pid\\[[0-9]+\\] cannot fetch config \\(500\\)\n$"},
      {"pid also at fatal", LogLevel::Fatal, [] { Fatalf(5, "locked"); }, 5,
       std::string(kHead) + "\\[FATAL\\] pid\\[[0-9]+\\] locked\n$"},
      {"no line at disabled", LogLevel::Disabled, [] { Fatalln(3, "api-token flag required."); }, 3, "^$"},
      {"source position", LogLevel::Source, [] { Fatalln(1, "x"); }, 1,
       std::string(kHead) + "fatal_test\\.cpp:[0-9]+: \\[FATAL\\] pid\\[[0-9]+\\] x\n$"},
  };
  // At Disabled the line is dropped but the process still exits with the given status; "^$"
  // demands an empty stderr.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          log::SetOutput(log::StderrOutput());
          log::SetLevel(c.level);
          c.call();
        },
        ::testing::ExitedWithCode(c.status), c.stderrRegex);
  }
}

// The text after the plus sign is left open, since the offset within the function depends on the
// build. The two newlines at the end demand a closing empty line.
TEST_F(FatalTest, CatchPanicWritesTheValueAndTheThrowSite) {
  EXPECT_EXIT(
      {
        log::SetOutput(log::StderrOutput());
        try {
          FatalTestThrower();
        } catch (...) {
          CatchPanic(std::current_exception());
        }
      },
      ::testing::ExitedWithCode(kPanicStatus),
      std::string(kHead) + "\\[FATAL\\] pid\\[[0-9]+\\] PANIC: boom #0 lk::common::FatalTestThrower\\(\\)\\+.*\n\n$");
}

// CatchTaskPanics comes before Go so that it is in place when the task throws. pause() keeps the
// main thread inside the block, so the exit has to come from the task.
TEST_F(FatalTest, ATaskThatThrowsEndsTheProcessWithThePanicLine) {
  EXPECT_EXIT(
      {
        log::SetOutput(log::StderrOutput());
        CatchTaskPanics();
        Go("thrower", [] { FatalTestThrower(); });
        pause();
      },
      ::testing::ExitedWithCode(kPanicStatus),
      std::string(kHead) + "\\[FATAL\\] pid\\[[0-9]+\\] PANIC: boom #0 lk::common::FatalTestThrower\\(\\)\\+.*\n\n$");
}

// Called without a child process: an exit here would end the whole test run.
TEST_F(FatalTest, CatchPanicWithoutAnExceptionDoesNothing) {
  CatchPanic(nullptr);
  EXPECT_TRUE(Lines().empty());
}


// The empty regex accepts any stderr, so only the statuses are checked.
TEST_F(FatalTest, WatchdogEndsTheProcessWhenTheLineCannotBeWritten) {
  EXPECT_EXIT(
      {
        log::SetOutput(std::make_unique<log::testing::StuckOutput>(clock_));
        Fatalln(3, "never written");
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(
      {
        log::SetOutput(std::make_unique<log::testing::StuckOutput>(clock_));
        try {
          FatalTestThrower();
        } catch (...) {
          CatchPanic(std::current_exception());
        }
      },
      ::testing::ExitedWithCode(kPanicStatus), "");
}

}  // namespace
}  // namespace lk::common
