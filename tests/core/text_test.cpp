/*
 * Pins the exact text that the formatting helpers produce and the values and error messages that
 * the parsers give, following the conventions of Go's strconv and time packages. Most tests walk a
 * table of inputs and expected results. Parsers return an Error that tests as true on failure and
 * write their result through an output argument. The loops preset that argument to a value no
 * successful case expects, which exposes a parser that reports success without storing anything,
 * or one that stores something despite failing.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace lk::text {
namespace {

TEST(Quote, MatchesGoQuoting) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"hello", R"("hello")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {std::string("\0", 1), R"("\x00")"},
      {"h\xC3\xA9llo", "\"h\xC3\xA9llo\""},            // é kept
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},    // emoji kept
      {"\xff", R"("\xff")"},                           // invalid byte
      {"\xC3", R"("\xc3")"},                           // truncated sequence
      {"\xE0\x80\x80", R"("\xe0\x80\x80")"},           // overlong form
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},           // surrogate
      {"\xC2\xA0", R"("\u00a0")"},                     // no-break space
      {"\xC2\x85", R"("\u0085")"},                     // C1 control
      {"\xE2\x80\xA8", R"("\u2028")"},                 // line separator
      {"\xEF\xBB\xBF", R"("\ufeff")"},                 // byte order mark
      {"\xF3\xB0\x80\x80", R"("\U000f0000")"},         // private use plane
      {"\xD8\x80", R"("\u0600")"},                     // Arabic number sign (format)
      {"\xDB\x9D", R"("\u06dd")"},                     // end of ayah (format)
      {"\xF0\x9D\x85\xB3", R"("\U0001d173")"},         // musical symbol begin beam (format)
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},         // language tag (format)
      {"C:\\x.conf", R"("C:\\x.conf")"},
  };
  // The expected text labels a failure because the input itself may hold control or invalid bytes.
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

// The digits are the fewest that read back as the same double, which is why 0.1 + 0.2 needs
// seventeen of them. The exponent form starts at 1e+06 and below 0.0001: 123456 stays plain,
// 1000000 becomes 1e+06, and 0.00001 becomes 1e-05.
TEST(FormatFloat, ShortestGForm) {
  const struct {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {1.5, "1.5"},
      {-2.5, "-2.5"},
      {123456, "123456"},
      {1000000, "1e+06"},
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {0.1 + 0.2, "0.30000000000000004"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.in), c.want) << c.want;
}

// Uses the same shortest digits but writes out all the zeros. For example, 1e21 is a 1 followed by
// 21 zeros, and 5e-324 has 323 zeros between the point and the 5.
TEST(FormatFloatFixed, ShortestDigitsNeverExponent) {
  const struct {
    double in;
    std::string want;
  } cases[] = {
      {3, "3"},
      {2.5, "2.5"},
      {1e-7, "0.0000001"},
      {1e21, "1" + std::string(21, '0')},
      {-1.5, "-1.5"},
      {2500000, "2500000"},
      {2500, "2500"},
      {123.456, "123.456"},
      {0, "0"},
      {0.30000000000000004, "0.30000000000000004"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloatFixed(c.in), c.want) << c.want;
  // The append form must keep what the string already holds.
  std::string out = "x=";
  AppendFloatFixed(out, 0.5);
  EXPECT_EQ(out, "x=0.5");
}

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Units below a second are used only when the whole duration is shorter than one second; longer
// ones put the fraction on the seconds, and zero minutes are kept after hours, as in 1h0m0s. The
// minimum int64_t is included because its magnitude does not fit in an int64_t, so simply negating
// it would overflow.
TEST(FormatDuration, GoForms) {
  const struct {
    Duration in;
    const char* want;
  } cases[] = {
      {nanoseconds(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(999), "999ns"},
      {nanoseconds(1500), "1.5\xC2\xB5s"},
      {milliseconds(250), "250ms"},
      {microseconds(1500), "1.5ms"},
      {milliseconds(1500), "1.5s"},
      {seconds(61), "1m1s"},
      {hours(1), "1h0m0s"},
      {minutes(90), "1h30m0s"},
      {hours(2) + minutes(3) + milliseconds(4500), "2h3m4.5s"},
      {seconds(-1), "-1s"},
      {nanoseconds(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
      {nanoseconds(std::numeric_limits<int64_t>::max()), "2562047h47m16.854775807s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.in), c.want) << c.want;
}

// Runs in a fixed time zone so that the result does not depend on the machine. POSIX TZ strings
// count hours west of UTC as positive, so LKT-2 lies two hours east and prints as +0200.
TEST(FormatTime, GoTimeStringInLocalTime) {
  const char* saved = std::getenv("TZ");
  // Copied because changing the environment can invalidate the pointer that getenv returned.
  const std::string savedTz = saved ? saved : "";
  ::setenv("TZ", "LKT-2", 1);
  ::tzset();
  using Point = std::chrono::time_point<std::chrono::system_clock, Duration>;
  // 13:42:07 UTC plus the two-hour offset gives the 15:42:07 expected below.
  const Point t(seconds(1704462127));  // 2024-01-05 13:42:07 UTC
  const struct {
    Point in;
    const char* want;
  } cases[] = {
      {t, "2024-01-05 15:42:07 +0200 LKT"},
      {t + milliseconds(500), "2024-01-05 15:42:07.5 +0200 LKT"},
      {t + nanoseconds(123456789), "2024-01-05 15:42:07.123456789 +0200 LKT"},
      {t + microseconds(1), "2024-01-05 15:42:07.000001 +0200 LKT"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatTime(c.in), c.want);
  // An unset TZ and an empty one mean different things, so a variable that was not set before is
  // removed again, not set to an empty string.
  if (saved) {
    ::setenv("TZ", savedTz.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// Both UTF-8 spellings of the micro sign are accepted, U+00B5 and U+03BC. The two int64_t limits
// must parse exactly, and a long run of fraction digits must not cause an overflow error: 0.1h is
// 6 minutes however many zeros follow.
TEST(ParseDuration, AcceptsGoSyntax) {
  const struct {
    const char* in;
    Duration want;
  } cases[] = {
      {"0", nanoseconds(0)},
      {"-0", nanoseconds(0)},
      {"1h30m", minutes(90)},
      {"2.5s", milliseconds(2500)},
      {"1.5h", minutes(90)},
      {"-1s", seconds(-1)},
      {"+5ms", milliseconds(5)},
      {".5s", milliseconds(500)},
      {"1.s", seconds(1)},
      {"1us", microseconds(1)},
      {"1\xC2\xB5s", microseconds(1)},
      {"1\xCE\xBCs", microseconds(1)},
      {"3ns", nanoseconds(3)},
      {"1h1m1s1ms1us1ns", hours(1) + minutes(1) + seconds(1) + milliseconds(1) + microseconds(1) + nanoseconds(1)},
      {"9223372036854775807ns", nanoseconds(std::numeric_limits<int64_t>::max())},
      {"-9223372036854775808ns", nanoseconds(std::numeric_limits<int64_t>::min())},
      {"0.100000000000000000000h", minutes(6)},
  };
  for (const auto& c : cases) {
    // No case expects -7, so even the zero durations prove that the result was written.
    Duration d{-7};
    Error err = ParseDuration(c.in, d);
    EXPECT_FALSE(err) << c.in << ": " << err.text();
    EXPECT_EQ(d, c.want) << c.in;
  }
}

// The message depends on what went wrong: no usable number, a number with no unit, or a unit that
// is not known. Overflow counts as an invalid duration: 3000000h is about 1.08e19 ns, while the
// limit is about 9.22e18. The quoted input is escaped, so the byte 0xff appears as \xff.
TEST(ParseDuration, RejectsWithGoErrorTexts) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"s", R"(time: invalid duration "s")"},
      {".", R"(time: invalid duration ".")"},
      {"-.", R"(time: invalid duration "-.")"},
      {".s", R"(time: invalid duration ".s")"},
      {"1", R"(time: missing unit in duration "1")"},
      {"1x", R"(time: unknown unit "x" in duration "1x")"},
      {"1d", R"(time: unknown unit "d" in duration "1d")"},
      {"abc", R"(time: invalid duration "abc")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"1s\xff", "time: unknown unit \"s\\xff\" in duration \"1s\\xff\""},
  };
  for (const auto& c : cases) {
    Duration d{};
    Error err = ParseDuration(c.in, d);
    ASSERT_TRUE(err) << c.in;
    EXPECT_EQ(err.text(), c.want);
  }
}

TEST(ParseDuration, RoundTripsThroughFormat) {
  // The last duration pairs a large hour count with a single nanosecond, so losing precision on
  // either side would show.
  for (Duration d : {Duration(hours(1)), Duration(milliseconds(2500)), Duration(nanoseconds(1500)),
                     Duration(hours(100) + nanoseconds(1))}) {
    Duration back{};
    ASSERT_FALSE(ParseDuration(FormatDuration(d), back));
    EXPECT_EQ(back, d);
  }
}

// The expected texts are the C library's messages with the first letter lowered, so they depend on
// the platform's wording.
TEST(ErrnoText, SystemMessageStartingInLowerCase) {
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoText(ECONNREFUSED), "connection refused");
}

// Elements are joined by single spaces without quoting, so an empty last element shows only as the
// space before the bracket.
TEST(FormatList, SquareBracketsAndSpaces) {
  EXPECT_EQ(FormatList({}), "[]");
  EXPECT_EQ(FormatList({"a"}), "[a]");
  EXPECT_EQ(FormatList({"a", "b", ""}), "[a b ]");
}

}  // namespace
}  // namespace lk::text

namespace lk::text {
namespace {

// The argument's type picks the form: durations and lists print as their own formatters do, and an
// Error without a failure prints as <nil>.
TEST(V, DefaultTextForms) {
  EXPECT_EQ(V("abc"), "abc");
  EXPECT_EQ(V(true), "true");
  EXPECT_EQ(V(-42), "-42");
  EXPECT_EQ(V(uint64_t{18446744073709551615ULL}), "18446744073709551615");
  EXPECT_EQ(V(1e6), "1e+06");
  // Widening to double before formatting would print 0.10000000149011612 instead.
  EXPECT_EQ(V(0.1f), "0.1");  // the shortest digits of the float itself
  EXPECT_EQ(V(16777216.0f), "1.6777216e+07");
  EXPECT_EQ(V(-1.5e-5f), "-1.5e-05");
  EXPECT_EQ(V(std::chrono::seconds(90)), "1m30s");
  EXPECT_EQ(V(Error()), "<nil>");
  EXPECT_EQ(V(Error("boom")), "boom");
  EXPECT_EQ(V(std::vector<std::string>{"a", "b"}), "[a b]");
}

}  // namespace
}  // namespace lk::text

namespace lk::text {
namespace {

TEST(ParseBool, GoSpellings) {
  for (const char* s : {"1", "t", "T", "TRUE", "true", "True"}) {
    // Starts as the opposite of the expected result, so a call that stores nothing fails the
    // check.
    bool b = false;
    EXPECT_FALSE(ParseBool(s, b)) << s;
    EXPECT_TRUE(b) << s;
  }
  for (const char* s : {"0", "f", "F", "FALSE", "false", "False"}) {
    bool b = true;
    EXPECT_FALSE(ParseBool(s, b)) << s;
    EXPECT_FALSE(b) << s;
  }
  // Only the listed spellings count: mixed case such as tRUE and a leading space are syntax
  // errors.
  for (const char* s : {"", "yes", "tRUE", "2", " true"}) {
    bool b = true;
    Error err = ParseBool(s, b);
    ASSERT_TRUE(err) << s;
    EXPECT_EQ(err.code(), kErrSyntax);
    EXPECT_TRUE(b) << "unchanged on error";
  }
  bool b;
  EXPECT_EQ(ParseBool("yes", b).text(), R"(strconv.ParseBool: parsing "yes": invalid syntax)");
}

// With base 0 the prefix chooses the base: 0x is hexadecimal, 0b binary, and 0o or a bare leading
// 0 octal, so 017 is 15. Underscores may separate digits or follow the prefix, as in 0x_1f. The
// bits argument limits the range of the value, though the result is stored in an int64_t.
TEST(ParseInt, BaseZeroLiterals) {
  const struct {
    const char* in;
    int bits;
    int64_t want;
  } cases[] = {
      {"0", 64, 0},
      {"42", 64, 42},
      {"+42", 64, 42},
      {"-42", 64, -42},
      {"0x1F", 64, 31},
      {"0X1f", 64, 31},
      {"-0x10", 64, -16},
      {"0o17", 64, 15},
      {"017", 64, 15},
      {"0b101", 64, 5},
      {"1_000_000", 64, 1000000},
      {"0x_1f", 64, 31},
      {"0_7", 64, 7},
      {"9223372036854775807", 64, INT64_MAX},
      {"-9223372036854775808", 64, INT64_MIN},
      {"2147483647", 32, 2147483647},
      {"-2147483648", 32, -2147483648LL},
  };
  for (const auto& c : cases) {
    int64_t v = -7;
    Error err = ParseInt(c.in, 0, c.bits, v);
    EXPECT_FALSE(err) << c.in << ": " << err.text();
    EXPECT_EQ(v, c.want) << c.in;
  }
}

// Malformed text gives kErrSyntax, while well-formed numbers that do not fit give kErrRange. 08 is
// malformed because the leading 0 selects octal, which has no digit 8. The range cases lie one
// step beyond the 32-bit and 64-bit limits, apart from one far larger number.
TEST(ParseInt, RejectsWithKindAndText) {
  const struct {
    const char* in;
    int bits;
    int kind;
  } cases[] = {
      {"", 64, kErrSyntax},
      {"-", 64, kErrSyntax},
      {"abc", 64, kErrSyntax},
      {"1e3", 64, kErrSyntax},
      {"08", 64, kErrSyntax},
      {"0x", 64, kErrSyntax},
      {"0b102", 64, kErrSyntax},
      {"1__0", 64, kErrSyntax},
      {"_1", 64, kErrSyntax},
      {"1_", 64, kErrSyntax},
      {"+-1", 64, kErrSyntax},
      {" 1", 64, kErrSyntax},
      {"1.5", 64, kErrSyntax},
      {"9223372036854775808", 64, kErrRange},
      {"-9223372036854775809", 64, kErrRange},
      {"99999999999999999999999", 64, kErrRange},
      {"2147483648", 32, kErrRange},
      {"-2147483649", 32, kErrRange},
  };
  for (const auto& c : cases) {
    // Failures must leave the output alone, so the -7 has to survive.
    int64_t v = -7;
    Error err = ParseInt(c.in, 0, c.bits, v);
    ASSERT_TRUE(err) << c.in;
    EXPECT_EQ(err.code(), c.kind) << c.in << ": " << err.text();
    EXPECT_EQ(v, -7) << "unchanged on error: " << c.in;
  }
  int64_t v;
  EXPECT_EQ(ParseInt("x1", 0, 64, v).text(), R"(strconv.ParseInt: parsing "x1": invalid syntax)");
  EXPECT_EQ(ParseInt("-9223372036854775809", 0, 64, v).text(),
            R"(strconv.ParseInt: parsing "-9223372036854775809": value out of range)");
}

TEST(ParseUint, RangesAndBases) {
  uint64_t v = 0;
  EXPECT_FALSE(ParseUint("18446744073709551615", 0, 64, v));
  EXPECT_EQ(v, UINT64_MAX);
  // An explicit base of 16 takes the digits without a 0x prefix.
  EXPECT_FALSE(ParseUint("ff", 16, 64, v));
  EXPECT_EQ(v, 255u);
  EXPECT_FALSE(ParseUint("4294967295", 0, 32, v));
  EXPECT_EQ(v, 4294967295u);

  EXPECT_EQ(ParseUint("18446744073709551616", 0, 64, v).code(), kErrRange);
  EXPECT_EQ(ParseUint("4294967296", 0, 32, v).code(), kErrRange);
  // A minus sign is a syntax error here, not a range error.
  EXPECT_EQ(ParseUint("-1", 0, 64, v).code(), kErrSyntax);
  EXPECT_EQ(ParseUint("1_0", 10, 64, v).code(), kErrSyntax) << "underscores only with base 0";
  EXPECT_EQ(ParseUint("-1", 0, 64, v).text(), R"(strconv.ParseUint: parsing "-1": invalid syntax)");
  // Bases above 36 are refused, since ten digits and 26 letters can express no more.
  EXPECT_EQ(ParseUint("1", 37, 64, v).text(), R"(strconv.ParseUint: parsing "1": invalid base 37)");
}

// Hexadecimal floats scale by a power of two: 0x1.8p1 is 1.5 * 2 = 3, and 0X10P-1 is 16 / 2 = 8. A
// number too small to represent, such as 1e-400, becomes 0 without an error.
TEST(ParseFloat, GoLiterals) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* in;
    double want;
  } cases[] = {
      {"1", 1},
      {"-2.5", -2.5},
      {"+.5", 0.5},
      {"5.", 5},
      {"1e6", 1e6},
      {"1E+06", 1e6},
      {"2.5e-3", 0.0025},
      {"1_000.5", 1000.5},
      {"0x1.8p1", 3},
      {"0X10P-1", 8},
      {"0.1", 0.1},
      {"1e-400", 0},
      {"4.9e-324", 5e-324},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"inf", inf},
      {"+Inf", inf},
      {"-INFINITY", -inf},
  };
  for (const auto& c : cases) {
    double v = -7;
    Error err = ParseFloat(c.in, v);
    EXPECT_FALSE(err) << c.in << ": " << err.text();
    EXPECT_EQ(v, c.want) << c.in;
  }
  // NaN compares unequal even to itself, so it cannot go in the table and needs isnan.
  double v = 0;
  EXPECT_FALSE(ParseFloat("NaN", v));
  EXPECT_TRUE(std::isnan(v));
}

// 0x1.8 is malformed because a hexadecimal float needs a p exponent. Overflow is a range error and
// leaves the output untouched, unlike underflow, which succeeds with 0.
TEST(ParseFloat, RejectsWithKindAndText) {
  const struct {
    const char* in;
    int kind;
  } cases[] = {
      {"", kErrSyntax},      {".", kErrSyntax},     {"e5", kErrSyntax},   {"1e", kErrSyntax},
      {"1e+", kErrSyntax},   {"1.2.3", kErrSyntax}, {"0x1.8", kErrSyntax}, {"0x", kErrSyntax},
      {"1_", kErrSyntax},    {"_1", kErrSyntax},    {"infx", kErrSyntax}, {"+nan", kErrSyntax},
      {"1,5", kErrSyntax},   {" 1", kErrSyntax},    {"1e400", kErrRange}, {"-1e400", kErrRange},
  };
  for (const auto& c : cases) {
    double v = -7;
    Error err = ParseFloat(c.in, v);
    ASSERT_TRUE(err) << c.in;
    EXPECT_EQ(err.code(), c.kind) << c.in << ": " << err.text();
    EXPECT_EQ(v, -7) << c.in;
  }
  double v;
  EXPECT_EQ(ParseFloat("1e400", v).text(), R"(strconv.ParseFloat: parsing "1e400": value out of range)");
}

// An invalid sequence gives -1 with width 1, so a caller stepping by the width moves past one bad
// byte and tries again at the next. This holds for the three-byte surrogate form too. For a valid
// pair, C3 A9 combines the bits 3 and 0x29 into 3 * 64 + 41 = 0xE9.
TEST(DecodeRune, WidthsAndInvalidBytes) {
  const struct {
    std::string in;
    int32_t rune;
    size_t width;
  } cases[] = {
      {"a", 'a', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x80\xA8", 0x2028, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xff", -1, 1},
      {"\xC3", -1, 1},
      {"\xED\xA0\x80", -1, 1},
  };
  for (const auto& c : cases) {
    size_t w = 0;
    EXPECT_EQ(DecodeRune(c.in, w), c.rune);
    EXPECT_EQ(w, c.width);
  }
}

// Each separator found yields one more piece, so empty pieces are kept and an empty string gives a
// single empty piece. The separator matches as a whole: with a comma and a space, 34,5 stays
// together.
TEST(SplitJoin, PiecesAsStringsSplit) {
  const struct {
    std::string_view s, sep;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a,b,c", ",", {"a", "b", "c"}},
      {"a,,b,", ",", {"a", "", "b", ""}},
      {"", ",", {""}},
      {"12, 34,5", ", ", {"12", "34,5"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Split(c.s, c.sep), c.pieces) << c.s;
    // Joining with the same separator must restore the input exactly, which works only because no
    // empty piece was dropped.
    EXPECT_EQ(Join(c.pieces, c.sep), c.s) << c.s;
  }
}

}  // namespace
}  // namespace lk::text
