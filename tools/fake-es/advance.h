// Makes a recorded node-statistics answer move: as if `seconds` had passed
// since the recording, the running totals grow by a fixed amount per second.
//
// The rule, by member name, for members whose value is a non-negative JSON
// integer (the top-level "_nodes" header never moves):
//
//   name                                              grows per second
//   "timestamp", "uptime_in_millis"                   1000 (milliseconds)
//   any other name ending in "in_millis"              10
//   ("time_in_millis", "query_time_in_millis", ...)
//   "total", names ending in "_total", "total_opened",
//   "completed", names ending in "_count" unless they
//   start with "current" or "peak" (levels)           1
//
// Everything else ("count", "current", sizes, percentages, levels, texts,
// floating-point numbers) stays as recorded. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace lk::fake_es {

// How much a member named `name` grows per second; 0 when it stays.
int64_t StepPerSecond(std::string_view name);

// Copies the JSON text `json` into `out` with the members that StepPerSecond
// names grown by step × `seconds` (a sum that would overflow leaves the value
// as it was). Texts and numbers are copied as they are written; only the
// white space between tokens is dropped. Fails on text that is not JSON.
Error Advance(std::string_view json, int64_t seconds, std::string& out);

}  // namespace lk::fake_es
