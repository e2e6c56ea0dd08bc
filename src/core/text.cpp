/*
 * Converts runes, quoted strings, floats, integers, times and durations to and from text, in the
 * forms of Go's strconv and time packages. FormatG and AppendFloatFixed share ShortestDigits and
 * AppendFixed, and Quote walks its input with DecodeRune. The parsers return an Error that tests
 * true on failure, and they write their result only on success. ParseInt and ParseUint both go
 * through ParseUnsigned, while ParseFloat checks the syntax itself before it lets strtod compute
 * the value.
 */
#include "core/text.h"

#include <locale.h>
#include <stdlib.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <system_error>
#include <limits>

namespace lk::text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Printable in Go's sense for the runes an agent meets: everything but
// controls, separators other than the ASCII space, format characters,
// private use and non-characters.
bool IsPrint(int32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r < 0x7F) return true;
  if (r < 0xA1) return false;  // C1 controls and the no-break space
  if (r == 0xAD || r == 0x1680 || r == 0x061C || r == 0x180E) return false;
  // Format characters (Cf) of the other blocks.
  if ((r >= 0x0600 && r <= 0x0605) || r == 0x06DD || r == 0x070F || r == 0x0890 || r == 0x0891 ||
      r == 0x08E2 || r == 0x110BD || r == 0x110CD || (r >= 0x13430 && r <= 0x1343F) ||
      (r >= 0x1BCA0 && r <= 0x1BCA3) || (r >= 0x1D173 && r <= 0x1D17A) || r == 0xE0001 ||
      (r >= 0xE0020 && r <= 0xE007F)) {
    return false;
  }
  if (r >= 0x2000 && r <= 0x200F) return false;
  if (r >= 0x2028 && r <= 0x202F) return false;
  if (r >= 0x205F && r <= 0x206F) return false;
  if (r == 0x3000 || r == 0xFEFF) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if (r >= 0xFFF9 && r <= 0xFFFB) return false;
  // Matches the last two code points of each plane, such as U+FFFE and U+1FFFF. The replacement
  // character U+FFFD gives 0xFFFC here and stays printable.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  if (r >= 0xFDD0 && r <= 0xFDEF) return false;
  if (r >= 0xF0000) return false;
  return true;
}

void AppendHexByte(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

// Shortest round-trip digits of |v| and the decimal exponent of the first digit.
struct Digits {
  char buf[32];
  int n = 0;    // number of digits in buf
  int exp = 0;  // value = 0.d1d2... * 10^(exp+1)
};

// For a float the digits are the shortest that read back as that float.
template <class F>
Digits ShortestDigits(F v) {
  char tmp[64];
  // fabs keeps F's own type, so a float picks the float overload: 0.1f gives the single digit 1,
  // where the same value as a double would give 10000000149011612.
  auto res = std::to_chars(tmp, tmp + sizeof tmp, std::fabs(v), std::chars_format::scientific);
  Digits d;
  const char* p = tmp;
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p != '.') d.buf[d.n++] = *p;
  }
  int e = 0;
  // from_chars takes a minus sign but no plus, so the plus that to_chars writes is stepped over.
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), res.ptr, e);
  d.exp = e;
  return d;
}

bool AppendSpecial(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(v)) {
    out += v > 0 ? "+Inf" : "-Inf";
    return true;
  }
  return false;
}

// Places the decimal point by dp and leaves the sign to the callers. 0.00123 has digits 123 and dp
// -2, giving "0.", two zeros and the digits; 1200 has digits 12 and dp 4, so two zeros follow;
// 123.45 has dp 3 and is split inside its digits.
void AppendFixed(std::string& out, const Digits& d) {
  const int dp = d.exp + 1;  // digits before the decimal point
  if (dp <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-dp), '0');
    out.append(d.buf, d.n);
  } else if (dp >= d.n) {
    out.append(d.buf, d.n);
    out.append(static_cast<size_t>(dp - d.n), '0');
  } else {
    out.append(d.buf, dp);
    out += '.';
    out.append(d.buf + dp, d.n - dp);
  }
}

// The quoting of the time package: bytes outside printable ASCII as \xNN.
std::string TimeQuote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x80 || c < 0x20) {
      AppendHexByte(out, c);
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace

// The last byte takes the low six bits, the one before it the next six, and the lead byte the rest
// under a prefix that tells the length: U+20AC becomes E2 82 AC.
void AppendRune(std::string& out, uint32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

// `s` must not be empty. Bad UTF-8 returns -1 with `width` left at 1, so a caller that skips
// `width` bytes steps over one bad byte at a time and always advances.
int32_t DecodeRune(std::string_view s, size_t& width) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  width = 1;
  if (b0 < 0x80) return b0;
  auto cont = [&](size_t i) -> int {
    if (i >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  // Bytes 0x80 to 0xC1 cannot start a sequence: up to 0xBF they are continuation bytes, and C0 and
  // C1 could only spell values below 0x80 in two bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    int c1 = cont(1);
    if (c1 < 0) return -1;
    width = 2;
    return ((b0 & 0x1F) << 6) | c1;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    int c1 = cont(1), c2 = cont(2);
    if (c1 < 0 || c2 < 0) return -1;
    int32_t r = ((b0 & 0x0F) << 12) | (c1 << 6) | c2;
    // Refuses surrogates and values that fit in fewer bytes, such as E0 80 80 for zero.
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return -1;
    width = 3;
    return r;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    int c1 = cont(1), c2 = cont(2), c3 = cont(3);
    if (c1 < 0 || c2 < 0 || c3 < 0) return -1;
    int32_t r = ((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3;
    if (r < 0x10000 || r > 0x10FFFF) return -1;
    width = 4;
    return r;
  }
  return -1;
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  while (!s.empty()) {
    size_t width;
    const int32_t r = DecodeRune(s, width);
    if (r < 0) {
      AppendHexByte(out, static_cast<unsigned char>(s[0]));
    } else if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (IsPrint(r)) {
      out.append(s.data(), width);
    } else {
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < ' ' || r == 0x7F) {
            AppendHexByte(out, static_cast<unsigned char>(r));
          } else if (r < 0x10000) {
            out += "\\u";
            for (int sh = 12; sh >= 0; sh -= 4) out += kHex[(r >> sh) & 0xF];
          } else {
            out += "\\U";
            for (int sh = 28; sh >= 0; sh -= 4) out += kHex[(r >> sh) & 0xF];
          }
      }
    }
    s.remove_prefix(width);
  }
  out += '"';
  return out;
}

namespace {

// strconv 'g' with the shortest digits of v's own type.
template <class F>
std::string FormatG(F v) {
  std::string out;
  if (AppendSpecial(out, v)) return out;
  // signbit also sees the sign of negative zero, which v < 0 would miss, so -0.0 gives "-0".
  if (std::signbit(v)) out += '-';
  const Digits d = ShortestDigits(v);
  // Exponents from -4 to 5 are written out in full: 100000 stays "100000", while 1000000 becomes
  // "1e+06" and 0.00001 becomes "1e-05".
  if (d.exp < -4 || d.exp >= 6) {
    out += d.buf[0];
    if (d.n > 1) {
      out += '.';
      out.append(d.buf + 1, d.n - 1);
    }
    out += 'e';
    int e = d.exp;
    out += e < 0 ? '-' : '+';
    if (e < 0) e = -e;
    if (e < 10) out += '0';
    out += std::to_string(e);
  } else {
    AppendFixed(out, d);
  }
  return out;
}

}  // namespace

std::string FormatFloat(double v) { return FormatG(v); }

std::string FormatFloat32(float v) { return FormatG(v); }

void AppendFloatFixed(std::string& out, double v) {
  if (AppendSpecial(out, v)) return;
  if (std::signbit(v)) out += '-';
  AppendFixed(out, ShortestDigits(v));
}

std::string FormatFloatFixed(double v) {
  std::string out;
  AppendFloatFixed(out, v);
  return out;
}

std::string FormatTime(std::chrono::time_point<std::chrono::system_clock, Duration> t) {
  // floor rounds towards the past, so the fraction is positive before 1970 too: half a second
  // before the epoch is second -1 plus 500000000 ns.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t);
  const time_t tt = static_cast<time_t>(secs.time_since_epoch().count());
  struct tm tm;
  localtime_r(&tt, &tm);
  char date[32];
  char zone[64];
  strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
  strftime(zone, sizeof zone, "%z %Z", &tm);
  std::string out = date;
  if (auto ns = (t - secs).count(); ns > 0) {
    // ns is below one second: nine digits. The buffer holds any 64-bit value,
    // which the compiler cannot rule out.
    char frac[24];
    snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(ns));
    std::string f = frac;
    // 120000000 ns prints as ".120000000" and ends as ".12". Since ns is above zero, some other
    // digit remains and the dot never stands alone.
    f.erase(f.find_last_not_of('0') + 1);
    out += f;
  }
  out += ' ';
  out += zone;
  return out;
}

// Fills buf from its end backwards, with w as the index of the first character written, so each
// unit letter goes in before its number and the sign comes last. The longest text,
// "-2562047h47m16.854775808s", has 25 characters and fits.
std::string FormatDuration(Duration d) {
  char buf[32];
  int w = sizeof buf;
  const int64_t ns = d.count();
  uint64_t u = static_cast<uint64_t>(ns);
  const bool neg = ns < 0;
  if (neg) u = -u;

  // Writes the fraction of u/10^prec without trailing zeros; returns u/10^prec.
  auto frac = [&](uint64_t v, int prec) {
    // Digits come lowest first. `print` turns on at the first nonzero one, so trailing zeros are
    // skipped and a zero fraction writes no dot either.
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      const int digit = static_cast<int>(v % 10);
      print = print || digit != 0;
      if (print) buf[--w] = static_cast<char>('0' + digit);
      v /= 10;
    }
    if (print) buf[--w] = '.';
    return v;
  };
  auto integer = [&](uint64_t v) {
    if (v == 0) {
      buf[--w] = '0';
      return;
    }
    while (v > 0) {
      buf[--w] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
  };

  // Below one second, the largest unit with a nonzero whole part is chosen. 1500000 ns takes prec
  // 6: frac writes ".5" and returns 1, and the text is "1.5ms".
  if (u < 1000000000ULL) {
    int prec = 0;
    buf[--w] = 's';
    if (u == 0) return "0s";
    if (u < 1000ULL) {
      prec = 0;
      buf[--w] = 'n';
    } else if (u < 1000000ULL) {
      prec = 3;
      buf[--w] = '\xB5';
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[--w] = 'm';
    }
    u = frac(u, prec);
    integer(u);
  } else {
    buf[--w] = 's';
    u = frac(u, 9);
    // For 5405250000000 ns, frac leaves 5405 seconds: 5 is written here, and the 90 minutes left
    // split into 30m and 1h, giving "1h30m5.25s". Zero lower units stay, as in "1h0m0s".
    integer(u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      integer(u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        integer(u);
      }
    }
  }
  if (neg) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

// Reads an optional sign and then pairs of number and unit, which it sums as unsigned nanoseconds:
// "1h30m" is 3600 s plus 1800 s.
Error ParseDuration(std::string_view s, Duration& out) {
  const std::string_view orig = s;
  auto invalid = [&] { return Error("time: invalid duration " + TimeQuote(orig)); };
  // 2^63 is one more than the largest int64. It is let through until the sign is applied, since
  // the smallest negative duration has that magnitude.
  constexpr uint64_t kMax = 1ULL << 63;
  uint64_t d = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") {
    out = Duration(0);
    return Error();
  }
  if (s.empty()) return invalid();
  auto isdigit = [](char c) { return c >= '0' && c <= '9'; };
  while (!s.empty()) {
    uint64_t v = 0, f = 0;
    double scale = 1;
    if (!(s[0] == '.' || isdigit(s[0]))) return invalid();
    size_t i = 0;
    for (; i < s.size() && isdigit(s[i]); ++i) {
      if (v > kMax / 10) return invalid();
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kMax) return invalid();
    }
    const bool pre = i > 0;
    s.remove_prefix(i);
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      i = 0;
      for (; i < s.size() && isdigit(s[i]); ++i) {
        // Digits beyond what f can hold are still consumed but no longer counted in f or scale, so
        // a long fraction loses precision instead of failing.
        if (overflow) continue;
        if (f > (kMax - 1) / 10) {
          overflow = true;
          continue;
        }
        const uint64_t y = f * 10 + static_cast<uint64_t>(s[i] - '0');
        if (y > kMax) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = i > 0;
      s.remove_prefix(i);
    }
    if (!pre && !post) return invalid();
    i = 0;
    // The unit runs to the next digit or dot, so "1h30m" yields "h" first, and "1m-30s" fails on
    // the unknown unit "m-".
    for (; i < s.size() && !(s[i] == '.' || isdigit(s[i])); ++i) {
    }
    if (i == 0) return Error("time: missing unit in duration " + TimeQuote(orig));
    const std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    uint64_t unit;
    if (u == "ns") unit = 1;
    else if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") unit = 1000;
    else if (u == "ms") unit = 1000000;
    else if (u == "s") unit = 1000000000ULL;
    else if (u == "m") unit = 60ULL * 1000000000ULL;
    else if (u == "h") unit = 3600ULL * 1000000000ULL;
    else return Error("time: unknown unit " + TimeQuote(u) + " in duration " + TimeQuote(orig));
    if (v > kMax / unit) return invalid();
    v *= unit;
    if (f > 0) {
      // For "1.5h", v is already 3600000000000, f is 5 and scale is 10, so 5 * 360000000000 is
      // added.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kMax) return invalid();
    }
    d += v;
    if (d > kMax) return invalid();
  }
  if (neg) {
    out = Duration(static_cast<int64_t>(-d));
    return Error();
  }
  if (d > kMax - 1) return invalid();
  out = Duration(static_cast<int64_t>(d));
  return Error();
}

std::string ErrnoText(int err) {
  // The system's message starts with a capital; ENOENT comes out as "no such file or directory".
  std::string s = std::generic_category().message(err);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

std::string FormatList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ' ';
    out += items[i];
  }
  out += ']';
  return out;
}


namespace {

Error NumError(const char* fn, std::string_view s, std::string_view what, int code) {
  return Error(std::string("strconv.") + fn + ": parsing " + Quote(s) + ": " + std::string(what), code);
}
Error SyntaxError(const char* fn, std::string_view s) { return NumError(fn, s, "invalid syntax", kErrSyntax); }
Error RangeError(const char* fn, std::string_view s) { return NumError(fn, s, "value out of range", kErrRange); }

// Setting bit 0x20 turns A-Z into a-z and keeps digits, but alters some other bytes too, so the
// result is only good for comparing with letters.
char Lower(char c) { return static_cast<char>(c | 0x20); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Underscores may stand only between digits, or between a base prefix and a
// digit (strconv's underscoreOK).
bool UnderscoreOK(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! anything else
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (IsDigit(c) || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      // "0x_1F" passes because the prefix counts as a digit. "_1" and "1__0" fail here, "1_.5"
      // fails at the dot, and "1_" at the final return.
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

// ParseUint of the unsigned text `s`; errors name `fn` and show `shown`.
Error ParseUnsigned(const char* fn, std::string_view shown, std::string_view s, int base, int bit_size,
                    uint64_t& out) {
  if (s.empty()) return SyntaxError(fn, shown);
  if (bit_size < 1 || bit_size > 64) return NumError(fn, shown, "invalid bit size " + std::to_string(bit_size), 0);
  const std::string_view s0 = s;
  const bool base0 = base == 0;
  // Base 0 takes the base from the prefix, so "0x1F" is 31 and "0755" is octal 493. Only in this
  // mode are underscores accepted.
  if (base0) {
    base = 10;
    if (s[0] == '0') {
      // The length test asks for a character after the prefix, so "0x" alone is taken as octal and
      // fails on its x.
      const char p = s.size() >= 3 ? Lower(s[1]) : 0;
      if (p == 'b' || p == 'o' || p == 'x') {
        base = p == 'b' ? 2 : p == 'o' ? 8 : 16;
        s.remove_prefix(2);
      } else {
        base = 8;
        s.remove_prefix(1);
      }
    }
  } else if (base < 2 || base > 36) {
    return NumError(fn, shown, "invalid base " + std::to_string(base), 0);
  }
  const uint64_t max_val = bit_size == 64 ? ~uint64_t{0} : (uint64_t{1} << bit_size) - 1;
  const uint64_t cutoff = ~uint64_t{0} / static_cast<uint64_t>(base) + 1;  // n*base overflows from here
  bool underscores = false;
  uint64_t n = 0;
  for (const char c : s) {
    int d;
    if (c == '_' && base0) {
      underscores = true;
      continue;
    } else if (IsDigit(c)) {
      d = c - '0';
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = Lower(c) - 'a' + 10;
    } else {
      return SyntaxError(fn, shown);
    }
    if (d >= base) return SyntaxError(fn, shown);
    // In base 10 cutoff is 1844674407370955162. One less, times 10, still fits in 64 bits, and a
    // wrap caused by the added digit shows as n1 < n.
    if (n >= cutoff) return RangeError(fn, shown);
    n *= static_cast<uint64_t>(base);
    const uint64_t n1 = n + static_cast<uint64_t>(d);
    if (n1 < n || n1 > max_val) return RangeError(fn, shown);
    n = n1;
  }
  if (underscores && !UnderscoreOK(s0)) return SyntaxError(fn, shown);
  out = n;
  return Error();
}

// "inf", "infinity" (with optional sign) and "nan", ignoring case.
bool SpecialFloat(std::string_view s, double& out) {
  auto equal_fold = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (Lower(a[i]) != b[i]) return false;
    }
    return true;
  };
  if (equal_fold(s, "nan")) {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  double sign = 1;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    sign = s[0] == '-' ? -1 : 1;
    s.remove_prefix(1);
  }
  if (equal_fold(s, "inf") || equal_fold(s, "infinity")) {
    out = sign * std::numeric_limits<double>::infinity();
    return true;
  }
  return false;
}

// Whether `s` is a whole Go floating-point literal (strconv's readFloat).
bool WellFormedFloat(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  bool hex = false;
  if (i + 2 < n && s[i] == '0' && Lower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  bool underscores = false, sawdot = false, sawdigits = false;
  for (; i < n; ++i) {
    const char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (sawdot) break;
      sawdot = true;
    } else if (IsDigit(c) || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      sawdigits = true;
    } else {
      break;
    }
  }
  if (!sawdigits) return false;
  if (i < n && Lower(s[i]) == (hex ? 'p' : 'e')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= n || !IsDigit(s[i])) return false;
    for (; i < n && (IsDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') underscores = true;
    }
  } else if (hex) {
    return false;  // a hexadecimal mantissa needs a 'p' exponent
  }
  return i == n && (!underscores || UnderscoreOK(s));
}

}  // namespace

Error ParseBool(std::string_view s, bool& out) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
    out = true;
    return Error();
  }
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    out = false;
    return Error();
  }
  return SyntaxError("ParseBool", s);
}

Error ParseUint(std::string_view s, int base, int bit_size, uint64_t& out) {
  return ParseUnsigned("ParseUint", s, s, base, bit_size, out);
}

Error ParseInt(std::string_view s, int base, int bit_size, int64_t& out) {
  constexpr const char* kFn = "ParseInt";
  if (s.empty()) return SyntaxError(kFn, s);
  std::string_view digits = s;
  const bool neg = s[0] == '-';
  if (s[0] == '+' || s[0] == '-') digits.remove_prefix(1);
  uint64_t un = 0;
  // The magnitude alone may still be too large, up to 255 at 8 bits, which the test below settles.
  // A bit_size outside 1 to 64 returns here, so the shift that follows is defined.
  if (Error err = ParseUnsigned(kFn, s, digits, base, bit_size, un)) return err;
  const uint64_t cutoff = uint64_t{1} << (bit_size - 1);
  // At 8 bits cutoff is 128: "-128" passes, while "128" and "-129" are out of range.
  if ((!neg && un >= cutoff) || (neg && un > cutoff)) return RangeError(kFn, s);
  // Two's complement negation in unsigned arithmetic also covers the minimum.
  out = static_cast<int64_t>(neg ? uint64_t{0} - un : un);
  return Error();
}

Error ParseFloat(std::string_view s, double& out) {
  constexpr const char* kFn = "ParseFloat";
  if (SpecialFloat(s, out)) return Error();
  // strtod alone would accept more, such as leading spaces or a number followed by other text.
  if (!WellFormedFloat(s)) return SyntaxError(kFn, s);
  std::string clean;
  for (const char c : s) {
    if (c != '_') clean += c;
  }
  // strtod in the "C" locale: correctly rounded, decimal and hexadecimal.
  static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", locale_t{});
  errno = 0;
  const double v = strtod_l(clean.c_str(), nullptr, c_locale);
  // ERANGE may also report underflow. The test for infinity lets "1e-400" through as 0 while
  // "1e400" fails.
  if (errno == ERANGE && std::isinf(v)) return RangeError(kFn, s);
  out = v;
  return Error();
}

// An empty input gives one empty item, and neighbouring separators give empty items too: "a,,b"
// split at "," is "a", "" and "b".
std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t at = s.find(sep); at != std::string_view::npos; at = s.find(sep, start)) {
    out.emplace_back(s.substr(start, at - start));
    start = at + sep.size();
  }
  out.emplace_back(s.substr(start));
  return out;
}

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// Changes ASCII letters only. Bytes from 0x80 up, and with them UTF-8 sequences, stay as they are,
// and so does the length.
std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Returns a view into the caller's text, usable only while that text lives; text of nothing but
// spaces gives an empty view.
std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

}  // namespace lk::text
