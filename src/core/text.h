// Text forms that match Go's formatting verbs, so that every fixed text of the
// agent (log lines, error texts, usage output) comes out byte for byte.
// All functions are pure and thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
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
// %v of a float32: the same form with the shortest digits that read back
// to the same 32-bit value (0.1f gives "0.1").
std::string FormatFloat32(float v);

// strconv 'f' with the shortest digits that read back to the same value:
// never an exponent (1e21 is "1" and 21 zeros); "+Inf", "-Inf", "NaN".
std::string FormatFloatFixed(double v);
// Appends the same text to `out`.
void AppendFloatFixed(std::string& out, double v);

// Duration.String: "1h0m0s", "1.5s", "250ms", "1µs", "0s".
std::string FormatDuration(Duration d);

// Time.String in local time: "2006-01-02 15:04:05.999999999 -0700 MST", the
// fraction of the second without trailing zeros (none when it is zero).
std::string FormatTime(std::chrono::time_point<std::chrono::system_clock, Duration> t);

// time.ParseDuration: one or more decimal numbers, each with a unit of
// "ns", "us", "µs", "μs", "ms", "s", "m", "h", optional leading sign.
// Errors read `time: invalid duration "x"`, `time: missing unit in duration "x"`,
// `time: unknown unit "u" in duration "x"`.
Error ParseDuration(std::string_view s, Duration& out);

// Number and boolean parsing of Go's strconv. On failure `out` is left
// unchanged and the error reads like strconv's NumError, e.g.
// `strconv.ParseInt: parsing "x": invalid syntax`, with code() telling the
// kind apart: kErrSyntax or kErrRange.
inline constexpr int kErrSyntax = 1;
inline constexpr int kErrRange = 2;

// 1, t, T, TRUE, true, True and 0, f, F, FALSE, false, False.
Error ParseBool(std::string_view s, bool& out);
// Base 2..36, or 0 for Go's literal syntax: 0b, 0o, 0x prefixes, a leading 0
// for octal, and underscores between digits. bit_size 1..64 bounds the range.
Error ParseInt(std::string_view s, int base, int bit_size, int64_t& out);
Error ParseUint(std::string_view s, int base, int bit_size, uint64_t& out);
// float64 from decimal or hexadecimal (0x1.8p3) Go literal syntax, or
// (case-insensitively) "inf", "infinity" with optional sign and "nan".
// Overflow is a range error; underflow rounds to zero without an error.
Error ParseFloat(std::string_view s, double& out);

// Decodes the first rune of a non-empty UTF-8 text as utf8.DecodeRuneInString
// does: an invalid or truncated sequence gives -1 with width 1.
int32_t DecodeRune(std::string_view s, size_t& width);
// Appends the UTF-8 encoding of the code point `r` (below 0x110000).
void AppendRune(std::string& out, uint32_t r);

// The text of an operating-system error number as Go's error values print
// it: the system's message starting in lower case ("no such file or
// directory", "connection refused").
std::string ErrnoText(int err);

// strings.Split: the pieces of `s` between the occurrences of `sep` (not
// empty), empty pieces included; an empty `s` gives one empty piece.
std::vector<std::string> Split(std::string_view s, std::string_view sep);
// strings.TrimSpace for ASCII white space (space, \t, \n, \v, \f, \r).
std::string_view TrimSpace(std::string_view s);

// strings.ToLower for ASCII letters; other bytes stay as they are.
std::string ToLower(std::string_view s);

// strings.Join: the items with `sep` between them.
std::string Join(const std::vector<std::string>& items, std::string_view sep);

// %v of a list of texts: the items in square brackets separated by single spaces.
std::string FormatList(const std::vector<std::string>& items);

// %t of a boolean.
inline const char* FormatBool(bool b) { return b ? "true" : "false"; }

// %v of common values: texts as they are, booleans as true/false, integers in
// decimal, floats as FormatFloat, durations as FormatDuration, errors as
// Error::String, lists of texts as FormatList.
inline std::string V(std::string_view s) { return std::string(s); }
inline std::string V(const char* s) { return s ? std::string(s) : std::string(); }
inline std::string V(const std::string& s) { return s; }
inline std::string V(bool b) { return FormatBool(b); }
inline std::string V(double f) { return FormatFloat(f); }
inline std::string V(float f) { return FormatFloat32(f); }
inline std::string V(Duration d) { return FormatDuration(d); }
inline std::string V(const Error& e) { return e.String(); }
inline std::string V(const std::vector<std::string>& l) { return FormatList(l); }
template <class T>
  requires std::is_integral_v<T> && (!std::is_same_v<T, bool>) && (!std::is_same_v<T, char>)
std::string V(T n) {
  return std::to_string(n);
}
inline std::string V(char c) { return std::string(1, c); }

}  // namespace lk::text
