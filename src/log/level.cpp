/*
 * Turns a level into its word by using its number as the index into a table, after a range test
 * that keeps the lookup in bounds.
 */
#include "log/level.h"

#include <array>

namespace lk::log {

std::string String(LogLevel level) {
  static constexpr std::array<const char*, 8> kWords = {
      "DISABLED", "FATAL", "ERROR", "WARN", "INFO", "VERBOSE", "DEBUG", "SOURCE"};
  const int v = static_cast<int>(level);
  if (v < 0 || v >= static_cast<int>(kWords.size())) return "LogLevel(" + std::to_string(v) + ")";
  return kWords[v];
}

}  // namespace lk::log
