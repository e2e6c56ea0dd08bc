/*
 * Checks that the logger's operations build the right text, level and caller position, and that
 * the panic and fatal ones also end in an exception or in process exit. The fixture captures
 * output, and the loops rely on Lines() returning just what was logged since the previous call.
 * The fatal cases need a child process, where output goes to standard error instead.
 */
#include "log/logger.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "log/capture.h"

namespace lk::log {
namespace {

using testing::Captured;
using testing::kHeader;
using testing::Pid;

class LoggerTest : public testing::LogTest {
 protected:
  Logger logger_;
};

TEST_F(LoggerTest, ForwardsWithTheCallersPosition) {
  // At this level debug lines pass too and the header is followed by file and line, which the
  // tests at Warn don't expect.
  SetLevel(LogLevel::Source);
  // Calling through a const reference makes the test fail to compile if one of these operations
  // stops being const.
  const Logger& l = logger_;
  // Each call returns the line it is on.
  const struct {
    std::function<int()> call;
    LogLevel level;
    std::string text;
  } cases[] = {
      {[&] { l.Printf("p {}", 1); return __LINE__; }, LogLevel::Info, "[INFO] {pid}p 1\n"},
      {[&] { l.Println("p", 2); return __LINE__; }, LogLevel::Info, "[INFO] {pid}p 2\n"},
      {[&] { l.Print("p", 3); return __LINE__; }, LogLevel::Info, "[INFO] {pid}p3\n"},
      {[&] { l.Warnf("w {}", 1); return __LINE__; }, LogLevel::Warn, "[WARN] {pid}w 1\n"},
      {[&] { l.Warnln("w", 2); return __LINE__; }, LogLevel::Warn, "[WARN] {pid}w 2\n"},
      {[&] { l.Warn("w", 3); return __LINE__; }, LogLevel::Warn, "[WARN] {pid}w3\n"},
      {[&] { l.Debugf("d {}", 1); return __LINE__; }, LogLevel::Debug, "[DEBUG] {pid}d 1\n"},
      {[&] { l.Debugln("d", 2); return __LINE__; }, LogLevel::Debug, "[DEBUG] {pid}d 2\n"},
      {[&] { l.Debug("d", 3); return __LINE__; }, LogLevel::Debug, "[DEBUG] {pid}d3\n"},
  };
  // The log call and __LINE__ share a source line, so the returned number is the expected
  // position. Spreading a table row over several lines can break this.
  for (const auto& c : cases) {
    const int line = c.call();
    std::string text = c.text;
    // The process id is known only at run time; 5 is the length of the placeholder.
    text.replace(text.find("{pid}"), 5, Pid());
    EXPECT_EQ(Lines(), (std::vector<Captured>{
                           {c.level, kHeader + "logger_test.cpp:" + std::to_string(line) + ": " +
                                         text}}));
  }
}

TEST_F(LoggerTest, ConcatenatingOperationsSpaceOnlyBetweenNonTexts) {
  SetLevel(LogLevel::Warn);
  // A space goes between two neighbours only if neither is a text: 1 and 2 give "1 2", but 1, "a",
  // 2 give "1a2". An Error counts as a non-text, hence the space before e.
  const struct {
    std::function<void()> call;
    const char* text;
  } cases[] = {
      {[&] { logger_.Warn("a", "b"); }, "ab"},
      {[&] { logger_.Warn(1, 2); }, "1 2"},
      {[&] { logger_.Warn("a", 1, "b"); }, "a1b"},
      {[&] { logger_.Warn(1, "a", 2); }, "1a2"},
      {[&] { logger_.Warn(true, 2.5, Error("e")); }, "true 2.5 e"},
      {[&] { logger_.Warn(std::string("s"), std::string_view("v"), 7); }, "sv7"},
  };
  for (const auto& c : cases) {
    c.call();
    EXPECT_EQ(Lines(), (std::vector<Captured>{
                           {LogLevel::Warn, kHeader + "[WARN] " + std::string(c.text) + "\n"}}));
  }
}

TEST_F(LoggerTest, PanicLogsAtErrorAndThrows) {
  SetLevel(LogLevel::Warn);
  const struct {
    std::function<void()> call;
    const char* what;
  } cases[] = {
      {[&] { logger_.Panic("bad", 1); }, "bad1"},
      {[&] { logger_.Panicf("bad {}", 2); }, "bad 2"},
      {[&] { logger_.Panicln("bad", 3); }, "bad 3\n"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no exception for " << c.what;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.what);
    }
    std::string line = kHeader + "[ERROR] " + c.what;
    // The exception keeps the message as built, while the logged line ends in one newline: it is
    // added to "bad1" but not doubled after "bad 3".
    if (line.back() != '\n') line += '\n';
    EXPECT_EQ(Lines(), (std::vector<Captured>{{LogLevel::Error, line}}));
  }
}

TEST_F(LoggerTest, PanicBelowErrorStillThrows) {
  // Error lines are filtered out at this level, yet the exception must not depend on that.
  SetLevel(LogLevel::Fatal);
  EXPECT_THROW(logger_.Panicf("quiet {}", 1), std::runtime_error);
  EXPECT_TRUE(Lines().empty());
}

TEST_F(LoggerTest, FatalOperationsEndTheProcess) {
  const struct {
    std::function<void()> call;
    const char* regex;
  } cases[] = {
      {[&] { logger_.Fatalln("unable to create client for", "udp://x", ":", Error("refused")); },
       "\\[FATAL\\] pid\\[[0-9]+\\] unable to create client for udp://x : refused\n$"},
      {[&] { logger_.Fatalf("f {}", 1); }, "\\[FATAL\\] pid\\[[0-9]+\\] f 1\n$"},
      {[&] { logger_.Fatal("f", 2); }, "\\[FATAL\\] pid\\[[0-9]+\\] f2\n$"},
  };
  for (const auto& c : cases) {
    // The output is switched inside the child, because the regex is matched against its standard
    // error and captured lines would not appear there.
    EXPECT_EXIT(
        {
          SetOutput(StderrOutput());
          c.call();
        },
        ::testing::ExitedWithCode(1), c.regex);
  }
}

}  // namespace
}  // namespace lk::log
