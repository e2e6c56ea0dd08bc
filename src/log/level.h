// Log levels and their words. A level is a threshold: a call emits a line
// when the current level is at least the call's level.
#pragma once

#include <string>

namespace lk::log {

enum class LogLevel : int {
  Disabled = 0,
  Fatal = 1,
  Error = 2,
  Warn = 3,
  Info = 4,
  Verbose = 5,
  Debug = 6,
  Source = 7,  // Debug plus the caller's file and line in every line
};

// The level's word ("DISABLED" ... "SOURCE"), used as the tag of a line;
// "LogLevel(n)" for a value outside 0..7.
std::string String(LogLevel level);

}  // namespace lk::log
