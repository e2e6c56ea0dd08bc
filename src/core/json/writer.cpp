/*
 * Builds JSON text in one growing string. The value methods first call BeforeValue, which checks
 * that a value is allowed and writes the comma and line break an array needs; in objects Key has
 * already written those. The stack holds one Level per open container, pushed by the Begin calls
 * and popped by the End calls. Calls out of order throw std::logic_error, while a value JSON
 * cannot carry is written as null and the first such error is kept in error_.
 */
#include "core/json/writer.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "core/json/scan.h"
#include "core/text.h"

namespace lk::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes below 0x80 that are written as they are.
bool Safe(unsigned char b, bool escape_html) {
  if (b < 0x20 || b == '"' || b == '\\') return false;
  return !(escape_html && (b == '<' || b == '>' || b == '&'));
}

}  // namespace

void AppendString(std::string& out, std::string_view s, bool escape_html) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (Safe(b, escape_html)) {
        out += static_cast<char>(b);
      } else if (b == '"' || b == '\\') {
        out += '\\';
        out += static_cast<char>(b);
      } else if (b == '\n') {
        out += "\\n";
      } else if (b == '\r') {
        out += "\\r";
      } else if (b == '\t') {
        out += "\\t";
      } else {
        out += "\\u00";
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
      }
      ++i;
      continue;
    }
    size_t width;
    const int32_t r = text::DecodeRune(s.substr(i), width);
    if (r < 0) {
      out += "\\ufffd";
    } else if (r == 0x2028 || r == 0x2029) {
      // Valid JSON but line terminators in JavaScript.
      out += "\\u202";
      out += kHex[r & 0xF];
    } else {
      out.append(s.data() + i, width);
    }
    i += width;
  }
  out += '"';
}

void AppendFloat(std::string& out, double v) {
  const double abs = std::fabs(v);
  // Zero is kept out of the exponent form; 1e-6 itself and numbers just below 1e21 are written in
  // full.
  if (abs != 0 && (abs < 1e-6 || abs >= 1e21)) {
    // The shortest scientific text of a double has at most 24 characters, as in
    // -2.2250738585072014e-308, so to_chars has room.
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view e(buf, static_cast<size_t>(res.ptr - buf));
    // e-07 becomes e-7, like JavaScript's number to text conversion.
    const size_t n = e.size();
    // 1e-07 keeps 1e- and its last digit. Positive exponents start at 21 here, so they have no
    // zero to drop.
    if (n >= 4 && e[n - 4] == 'e' && e[n - 3] == '-' && e[n - 2] == '0') {
      out.append(e.substr(0, n - 2));
      out += e[n - 1];
    } else {
      out.append(e);
    }
    return;
  }
  text::AppendFloatFixed(out, v);
}

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Rounds up to whole groups of three: 4 bytes reserve 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const uint32_t n = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One byte M (0x4D) gives indexes 19 and 16, so TQ==; two bytes Ma give TWE=.
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Writer::Writer(WriterOptions options) : options_(std::move(options)) {}

void Writer::Newline(size_t depth) {
  out_ += '\n';
  for (size_t i = 0; i < depth; ++i) out_ += options_.indent;
}

void Writer::BeforeValue() {
  if (stack_.empty()) {
    if (done_) throw std::logic_error("json: more than one top-level value");
    // Marks the one top-level value as begun; the next call with an empty stack throws.
    done_ = true;
    return;
  }
  Level& top = stack_.back();
  if (top.object) {
    if (!top.after_key) throw std::logic_error("json: object member without a key");
    // Uses up the key, so a second value without a new Key throws.
    top.after_key = false;
    return;
  }
  if (!top.empty) out_ += ',';
  top.empty = false;
  if (!options_.indent.empty()) Newline(stack_.size());
}

Writer& Writer::Key(std::string_view name) {
  // Checked before anything is written, so a refused key leaves the output as it was.
  if (stack_.empty() || !stack_.back().object || stack_.back().after_key) {
    throw std::logic_error("json: key outside an object or twice");
  }
  Level& top = stack_.back();
  if (!top.empty) out_ += ',';
  top.empty = false;
  top.after_key = true;
  if (!options_.indent.empty()) Newline(stack_.size());
  AppendString(out_, name, options_.escape_html);
  out_ += options_.indent.empty() ? ":" : ": ";
  return *this;
}

Writer& Writer::BeginObject() {
  BeforeValue();
  out_ += '{';
  // Pushed after BeforeValue, which must see the enclosing container.
  stack_.push_back(Level{true});
  return *this;
}

Writer& Writer::BeginArray() {
  BeforeValue();
  out_ += '[';
  stack_.push_back(Level{false});
  return *this;
}

void Writer::Close(bool object) {
  // after_key here means a name was written without its value.
  if (stack_.empty() || stack_.back().object != object || stack_.back().after_key) {
    throw std::logic_error("json: unbalanced end");
  }
  const bool empty = stack_.back().empty;
  stack_.pop_back();
  // The level is popped first, so the bracket lines up with the container's own start; an empty
  // container stays {} or [].
  if (!empty && !options_.indent.empty()) Newline(stack_.size());
  out_ += object ? '}' : ']';
}

Writer& Writer::EndObject() {
  Close(true);
  return *this;
}

Writer& Writer::EndArray() {
  Close(false);
  return *this;
}

Writer& Writer::String(std::string_view s) {
  BeforeValue();
  AppendString(out_, s, options_.escape_html);
  return *this;
}

Writer& Writer::Int(int64_t v) {
  BeforeValue();
  out_ += std::to_string(v);
  return *this;
}

Writer& Writer::Uint(uint64_t v) {
  BeforeValue();
  out_ += std::to_string(v);
  return *this;
}

Writer& Writer::Float(double v) {
  BeforeValue();
  if (!std::isfinite(v)) {
    if (!error_) error_ = Error("json: unsupported value: " + text::FormatFloat(v));
    out_ += "null";
    return *this;
  }
  AppendFloat(out_, v);
  return *this;
}

Writer& Writer::Bool(bool v) {
  BeforeValue();
  out_ += v ? "true" : "false";
  return *this;
}

Writer& Writer::Null() {
  BeforeValue();
  out_ += "null";
  return *this;
}

Writer& Writer::Bytes(std::string_view bytes) {
  BeforeValue();
  out_ += '"';
  out_ += Base64(bytes);
  out_ += '"';
  return *this;
}

Writer& Writer::Raw(std::string_view json) {
  BeforeValue();
  if (json.empty()) {  // a nil json.RawMessage
    out_ += "null";
    return *this;
  }
  // AppendCompact does no checking of its own, so broken text is caught here. Accepted text goes
  // in without line breaks even when the writer indents.
  if (Error err = CheckValid(json)) {
    if (!error_) error_ = Error("json: error calling MarshalJSON for type json.RawMessage: " + err.text());
    out_ += "null";
    return *this;
  }
  AppendCompact(out_, json, options_.escape_html);
  return *this;
}

}  // namespace lk::json
