/*
 * Checks the level names and how SetLevel splits a requested number into a level and a separate
 * source-position flag. The second test changes process-wide state and reads it back through
 * Level() and SourcePositions().
 */
#include "log/level.h"

#include <gtest/gtest.h>

#include "log/linewriter.h"
#include "log/log.h"

namespace lk::log {
namespace {

TEST(LogLevel, Words) {
  const struct {
    int level;
    const char* word;
  } cases[] = {
      {0, "DISABLED"}, {1, "FATAL"},   {2, "ERROR"}, {3, "WARN"},         {4, "INFO"},
      {5, "VERBOSE"},  {6, "DEBUG"},   {7, "SOURCE"}, {-1, "LogLevel(-1)"}, {8, "LogLevel(8)"},
  };
  for (const auto& c : cases) EXPECT_EQ(String(LogLevel{c.level}), c.word) << c.level;
}

TEST(SetLevel, ClampsAndSwitchesSourcePositions) {
  const struct {
    int in;
    LogLevel level;
    bool source;
  } cases[] = {
      {9, LogLevel::Debug, true},      {8, LogLevel::Debug, true},
      {7, LogLevel::Debug, true},      {6, LogLevel::Debug, false},
      {5, LogLevel::Verbose, false},   {4, LogLevel::Info, false},
      {1, LogLevel::Fatal, false},     {0, LogLevel::Disabled, false},
      {-3, LogLevel::Disabled, false},
  };
  for (const auto& c : cases) {
    SetLevel(LogLevel::Source);  // every case starts with source positions on
    // Input 9 ends as Debug with positions on, while 6 gives the same level and must clear the
    // flag.
    SetLevel(LogLevel{c.in});
    EXPECT_EQ(Level(), c.level) << c.in;
    EXPECT_EQ(SourcePositions(), c.source) << c.in;
  }
  // The level outlives the test, so leave Info for whatever runs next.
  SetLevel(LogLevel::Info);
}

}  // namespace
}  // namespace lk::log
