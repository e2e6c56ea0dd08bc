// Text forms that match Go's formatting verbs, so that every fixed text of the
// agent (log lines, error texts, usage output) comes out byte for byte.
// All functions are pure and thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace lk::text {

using Duration = std::chrono::nanoseconds;

// %q of a text: double-quoted, with \a \b \f \n \r \t \v \\ \" escaped,
// other non-printable runes as \xNN, \uNNNN or \UNNNNNNNN, invalid UTF-8
// bytes as \xNN, printable Unicode kept as it is (strconv.Quote).
std::string Quote(std::string_view s);

// %v of a float64 (strconv 'g', shortest): exponent form when the decimal
// exponent is below -4 or at least 6, so 1000000 gives "1e+06" and 123456
// gives "123456"; "+Inf", "-Inf", "NaN".
std::string FormatFloat(double v);

// strconv 'f' with the shortest digits that read back to the same value:
// never an exponent (1e21 is "1" and 21 zeros); "+Inf", "-Inf", "NaN".
std::string FormatFloatFixed(double v);
// Appends the same text to `out`.
void AppendFloatFixed(std::string& out, double v);

// Duration.String: "1h0m0s", "1.5s", "250ms", "1µs", "0s".
std::string FormatDuration(Duration d);

// time.ParseDuration: one or more decimal numbers, each with a unit of
// "ns", "us", "µs", "μs", "ms", "s", "m", "h", optional leading sign.
// Errors read `time: invalid duration "x"`, `time: missing unit in duration "x"`,
// `time: unknown unit "u" in duration "x"`.
Error ParseDuration(std::string_view s, Duration& out);

// %v of a list of texts: the items in square brackets separated by single spaces.
std::string FormatList(const std::vector<std::string>& items);

// %t of a boolean.
inline const char* FormatBool(bool b) { return b ? "true" : "false"; }

}  // namespace lk::text
