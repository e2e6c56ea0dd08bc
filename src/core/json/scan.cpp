/*
 * Walks JSON text byte by byte, either to judge its syntax or to rewrite string contents. Scanner
 * keeps one position and a stack of open containers: Run alternates between reading a value and
 * closing containers, while Key, Scalar and the readers below it move the position past what they
 * accept. CheckValid and ScanFirstValue are the same scan with a different end rule. The scan
 * passes invalid UTF-8 and unpaired surrogates inside strings, and ReplaceInvalidInStrings and
 * AppendUnquoted deal with those. AppendCompact and AppendUnquoted expect text that has already
 * passed the check.
 */
#include "core/json/scan.h"

#include <cstdint>
#include <vector>

#include "core/text.h"

namespace lk::json {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

// The byte as Go quotes it in scanner errors: the byte taken as a code point.
std::string QuoteChar(unsigned char c) {
  // Between single quotes it is the single quote that needs the backslash, the reverse of the
  // double-quoted form used below.
  if (c == '\'') return "'\\''";
  if (c == '"') return "'\"'";
  std::string utf8;
  if (c < 0x80) {
    utf8 += static_cast<char>(c);
  } else {
    // 0xFF becomes C3 BF, the two-byte UTF-8 form of U+00FF, and so shows as ÿ.
    utf8 += static_cast<char>(0xC0 | (c >> 6));
    utf8 += static_cast<char>(0x80 | (c & 0x3F));
  }
  const std::string q = text::Quote(utf8);
  return "'" + q.substr(1, q.size() - 2) + "'";
}

namespace {

// The UTF-16 code unit of the escape "\uXXXX" at the start of `s`, or -1.
int32_t Escape16(std::string_view s) {
  if (s.size() < 6 || s[0] != '\\' || s[1] != 'u') return -1;
  int32_t v = 0;
  for (size_t i = 2; i < 6; ++i) {
    if (!IsHex(s[i])) return -1;
    v = v * 16 + (s[i] <= '9' ? s[i] - '0' : (s[i] | 0x20) - 'a' + 10);
  }
  return v;
}

Error Invalid(char c, std::string_view context) { return InvalidCharacter(c, context); }

// Appends the character at the start of `s` (not empty) as Go reads it in a
// string, an invalid byte as U+FFFD; returns the bytes it took.
size_t AppendCharacter(std::string& out, std::string_view s) {
  if (static_cast<unsigned char>(s[0]) < 0x80) {
    out += s[0];
    return 1;
  }
  size_t width = 1;
  if (text::DecodeRune(s, width) < 0) {
    out += "\xEF\xBF\xBD";
  } else {
    out.append(s.substr(0, width));
  }
  return width;
}

// An iterative scanner (deep nesting must not exhaust the stack).
class Scanner {
 public:
  // `stream`: read the first value only, as json.Decoder does.
  Scanner(std::string_view d, bool stream) : d_(d), stream_(stream) {}

  // Where scanning stopped: just past the value after a successful Run.
  size_t end() const { return i_; }

  Error Run() {
    SkipSpace();
    if (stream_ && AtEnd()) return Error("EOF");
    for (;;) {
      // A value begins here.
      if (AtEnd()) return EndOfInput();
      const char c = d_[i_];
      if (c == '{' || c == '[') {
        stack_.push_back(c);
        // The opening bracket is already pushed, so 10000 levels pass and the next one fails.
        if (stack_.size() > kMaxDepth) return Error("exceeded max depth");
        ++i_;
        SkipSpace();
        if (AtEnd()) return EndOfInput();
        // An empty container can close only here, right after opening. After a comma the scan
        // demands a value or key, so [1,] fails with ']' looking for beginning of value.
        if (d_[i_] == (c == '{' ? '}' : ']')) {
          ++i_;
          stack_.pop_back();
        } else if (c == '{') {
          if (Error err = Key()) return err;
          continue;
        } else {
          continue;
        }
      } else if (Error err = Scalar()) {
        return err;
      }
      // A value ended: close containers until one wants another value.
      bool more = false;
      while (!more) {
        // Returns before white space is skipped, which puts end() directly after the value: for "
        // {"a":1} x" it is 8.
        if (stack_.empty() && stream_) return Error();
        SkipSpace();
        if (stack_.empty()) {
          if (!AtEnd()) return Invalid(d_[i_], "after top-level value");
          return Error();
        }
        if (AtEnd()) return EndOfInput();
        const bool object = stack_.back() == '{';
        const char n = d_[i_];
        if (n == (object ? '}' : ']')) {
          ++i_;
          stack_.pop_back();
        } else if (n == ',') {
          ++i_;
          SkipSpace();
          if (object) {
            if (Error err = Key()) return err;
          }
          more = true;
        } else {
          return Invalid(n, object ? "after object key:value pair" : "after array element");
        }
      }
    }
  }

 private:
  void SkipSpace() {
    while (i_ < d_.size() && IsSpace(d_[i_])) ++i_;
  }
  bool AtEnd() const { return i_ >= d_.size(); }
  Error EndOfInput() const { return Error(stream_ ? "unexpected EOF" : "unexpected end of JSON input"); }

  // A member name and its colon, leaving the position at the value.
  Error Key() {
    if (AtEnd()) return EndOfInput();
    if (d_[i_] != '"') return Invalid(d_[i_], "looking for beginning of object key string");
    if (Error err = String()) return err;
    SkipSpace();
    if (AtEnd()) return EndOfInput();
    if (d_[i_] != ':') return Invalid(d_[i_], "after object key");
    ++i_;
    SkipSpace();
    return Error();
  }

  Error Scalar() {
    switch (d_[i_]) {
      case '"': return String();
      case 't': return Literal("true");
      case 'f': return Literal("false");
      case 'n': return Literal("null");
      default:
        if (d_[i_] == '-' || IsDigit(d_[i_])) return Number();
        return Invalid(d_[i_], "looking for beginning of value");
    }
  }

  Error String() {
    ++i_;
    for (;;) {
      if (AtEnd()) return EndOfInput();
      const char c = d_[i_++];
      if (c == '"') return Error();
      if (static_cast<unsigned char>(c) < 0x20) return Invalid(c, "in string literal");
      if (c != '\\') continue;
      if (AtEnd()) return EndOfInput();
      // Consumed together with the backslash, so an escaped quote does not end the string.
      const char e = d_[i_++];
      if (e == 'u') {
        for (int k = 0; k < 4; ++k) {
          if (AtEnd()) return EndOfInput();
          if (!IsHex(d_[i_])) return Invalid(d_[i_], "in \\u hexadecimal character escape");
          ++i_;
        }
      } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
        return Invalid(e, "in string escape code");
      }
    }
  }

  Error Number() {
    if (d_[i_] == '-') {
      ++i_;
      if (AtEnd()) return EndOfInput();
      if (!IsDigit(d_[i_])) return Invalid(d_[i_], "in numeric literal");
    }
    if (d_[i_] == '0') {
      // A leading zero stands alone. In 01 the number ends after the 0, and under CheckValid Run
      // then reports '1' after top-level value.
      ++i_;
    } else {
      while (!AtEnd() && IsDigit(d_[i_])) ++i_;
    }
    if (!AtEnd() && d_[i_] == '.') {
      ++i_;
      if (AtEnd()) return EndOfInput();
      if (!IsDigit(d_[i_])) return Invalid(d_[i_], "after decimal point in numeric literal");
      while (!AtEnd() && IsDigit(d_[i_])) ++i_;
    }
    if (!AtEnd() && (d_[i_] == 'e' || d_[i_] == 'E')) {
      ++i_;
      if (!AtEnd() && (d_[i_] == '+' || d_[i_] == '-')) ++i_;
      if (AtEnd()) return EndOfInput();
      if (!IsDigit(d_[i_])) return Invalid(d_[i_], "in exponent of numeric literal");
      while (!AtEnd() && IsDigit(d_[i_])) ++i_;
    }
    return Error();
  }

  Error Literal(std::string_view word) {
    // Scalar has already matched the first letter. For nul! the error is '!' in literal null
    // (expecting 'l').
    ++i_;
    for (size_t k = 1; k < word.size(); ++k) {
      if (AtEnd()) return EndOfInput();
      if (d_[i_] != word[k]) {
        return Invalid(d_[i_], "in literal " + std::string(word) + " (expecting " +
                                   QuoteChar(static_cast<unsigned char>(word[k])) + ")");
      }
      ++i_;
    }
    return Error();
  }

  static constexpr size_t kMaxDepth = 10000;
  std::string_view d_;
  bool stream_;
  size_t i_ = 0;
  std::vector<char> stack_;  // '{' and '[' of the open containers
};

}  // namespace

Error InvalidCharacter(char c, std::string_view context) {
  return Error("invalid character " + QuoteChar(static_cast<unsigned char>(c)) + " " + std::string(context));
}

Error CheckValid(std::string_view data) { return Scanner(data, false).Run(); }

Error ScanFirstValue(std::string_view data, size_t& end) {
  Scanner s(data, true);
  Error err = s.Run();
  // Where the scan stopped; after an error this is not the end of a value.
  end = s.end();
  return err;
}

bool IsBlank(std::string_view data) {
  for (char c : data) {
    if (!IsSpace(c)) return false;
  }
  // Empty input counts as blank too.
  return true;
}

void AppendCompact(std::string& out, std::string_view data, bool escape_html) {
  bool in_string = false;
  for (size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (!in_string) {
      if (IsSpace(c)) continue;
      if (c == '"') in_string = true;
      out += c;
      continue;
    }
    if (c == '\\' && i + 1 < data.size()) {
      // The escape pair is copied whole, so the quote in \" does not flip in_string and a doubled
      // backslash cannot hide the closing quote.
      out += c;
      out += data[++i];
      continue;
    }
    if (c == '"') in_string = false;
    if (escape_html && (c == '<' || c == '>' || c == '&')) {
      out += c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026";
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8/A9) are line terminators in JavaScript.
    if (escape_html && static_cast<unsigned char>(c) == 0xE2 && i + 2 < data.size() &&
        static_cast<unsigned char>(data[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(data[i + 2]) & 0xFE) == 0xA8) {
      out += static_cast<unsigned char>(data[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // The loop adds one more, so all three bytes of the character are passed.
      i += 2;
      continue;
    }
    out += c;
  }
}

std::string ReplaceInvalidInStrings(std::string_view data) {
  std::string out;
  // A first guess only: an invalid byte grows from one byte to three.
  out.reserve(data.size());
  bool in_string = false;
  size_t i = 0;
  while (i < data.size()) {
    const char c = data[i];
    if (!in_string) {
      in_string = c == '"';
      out += c;
      ++i;
    } else if (c == '"') {
      in_string = false;
      out += c;
      ++i;
    } else if (c == '\\') {
      const int32_t u = Escape16(data.substr(i));
      if (u >= 0xD800 && u <= 0xDFFF) {
        // A match at i means six bytes are there, so i + 6 is at most data.size() and substr
        // cannot throw.
        const int32_t low = Escape16(data.substr(i + 6));
        if (u <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
          out.append(data.substr(i, 12));
          i += 12;
        } else {
          out += "\\ufffd";
          i += 6;
        }
      } else {
        // Any other escape: the backslash and the next byte as they are.
        out.append(data.substr(i, 2));
        i += 2;
      }
    } else {
      i += AppendCharacter(out, data.substr(i));
    }
  }
  return out;
}

void AppendUnquoted(std::string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '\\') {
      // Needs valid contents: a backslash is then never last, and e is found in kFrom.
      const char e = s[i + 1];
      if (e != 'u') {
        static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
        // The two tables run in step: n is index 5 in kFrom, and kTo holds the newline there.
        out += kTo[kFrom.find(e)];
        i += 2;
        continue;
      }
      int32_t r = Escape16(s.substr(i));
      i += 6;
      if (r >= 0xD800 && r < 0xE000) {
        // A low half cannot open a pair, so it is not even matched with what follows.
        const int32_t low = r < 0xDC00 ? Escape16(s.substr(i)) : -1;
        if (low >= 0xDC00 && low < 0xE000) {
          r = 0x10000 + ((r - 0xD800) << 10) + (low - 0xDC00);
          i += 6;
        } else {
          r = 0xFFFD;
        }
      }
      text::AppendRune(out, static_cast<uint32_t>(r));
    } else {
      i += AppendCharacter(out, s.substr(i));
    }
  }
}

}  // namespace lk::json
