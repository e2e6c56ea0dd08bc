/*
 * Reads single JSON values for a streaming decoder and remembers why a read failed. The bool
 * results mean "go on": false says that a syntax error or a type mismatch has been stored in the
 * Reader. Callers add the place of a mismatch with Enclose on the way out, and Failure finally
 * builds the error text from what was stored. A null value succeeds and leaves the target as it
 * was.
 */
#include "elastic/nodestats/json_reader.h"

#include <utility>

namespace lk::elastic::detail {
namespace {

// Go's word for a JSON value of kind `t` in a type error.
std::string_view KindWord(od::json_type t) {
  switch (t) {
    case od::json_type::object: return "object";
    case od::json_type::array: return "array";
    case od::json_type::string: return "string";
    case od::json_type::boolean: return "bool";
    case od::json_type::number: return "number";
    case od::json_type::null: break;
  }
  return "null";
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number literal at the start of a raw token (which may carry trailing
// whitespace), or an empty view when the token is no valid JSON number.
std::string_view NumberLiteral(std::string_view raw) {
  // Follows the JSON grammar step by step: "-0.5e3 " yields "-0.5e3", while "01", "1." and "1e"
  // yield an empty view. After a leading zero no further digit is taken, so the "1" of "01" fails
  // the final whitespace test.
  size_t i = 0;
  auto digits = [&] {
    const size_t start = i;
    while (i < raw.size() && IsDigit(raw[i])) ++i;
    return i > start;
  };
  if (i < raw.size() && raw[i] == '-') ++i;
  if (i < raw.size() && raw[i] == '0') {
    ++i;
  } else if (!digits()) {
    return {};
  }
  if (i < raw.size() && raw[i] == '.') {
    ++i;
    if (!digits()) return {};
  }
  if (i < raw.size() && (raw[i] == 'e' || raw[i] == 'E')) {
    ++i;
    if (i < raw.size() && (raw[i] == '+' || raw[i] == '-')) ++i;
    if (!digits()) return {};
  }
  if (i < raw.size() && raw[i] != ' ' && raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') {
    return {};
  }
  return raw.substr(0, i);
}

std::string SyntaxText(simdjson::error_code e) {
  switch (e) {
    case simdjson::EMPTY:
      return "unexpected end of JSON input";
    default:
      return std::string("invalid JSON: ") + simdjson::error_message(e);
  }
}

}  // namespace

bool Reader::Kind(od::value& v, od::json_type& t) {
  if (auto e = v.type().get(t)) return Syntax(e);
  return true;
}

bool Reader::Null(od::value& v) {
  bool is_null = false;
  if (auto e = v.is_null().get(is_null)) return Syntax(e);
  // A value classed as null that turns out not to be the full literal is malformed input, not a
  // type mismatch.
  if (!is_null) return Syntax(simdjson::N_ATOM_ERROR);
  return true;
}

bool Reader::Read(od::value v, int64_t& out) {
  int64_t n;
  // The conversion is tried first and the value's kind is looked at only when it fails, so
  // well-formed numbers take the short way. `out` is written on success alone.
  if (v.get_int64().get(n) != simdjson::SUCCESS) return NotNumber(v, "int64");
  out = n;
  return true;
}

bool Reader::Read(od::value v, double& out) {
  double f;
  if (v.get_double().get(f) != simdjson::SUCCESS) return NotNumber(v, "float64");
  out = f;
  return true;
}

// Sorts out why a number read failed: null is accepted, another kind is a mismatch, and a number
// is judged by its literal. For 1.5 read as int64 the literal is valid, so the stored value is
// "number 1.5"; for 01 it is empty, which makes a syntax error.
bool Reader::NotNumber(od::value& v, std::string_view type) {
  od::json_type t{};
  if (!Kind(v, t)) return false;
  if (t == od::json_type::null) return Null(v);
  if (t != od::json_type::number) return Mismatch(t, type);
  // A valid number that does not fit (fraction or exponent for an integer,
  // out of range) is a type error; anything else is malformed.
  const std::string_view literal = NumberLiteral(v.raw_json_token());
  if (literal.empty()) return Syntax(simdjson::NUMBER_ERROR);
  return Mismatch("number " + std::string(literal), type);
}

bool Reader::NotObject(od::value& v, std::string_view type) {
  od::json_type t{};
  if (!Kind(v, t)) return false;
  if (t == od::json_type::null) return Null(v);
  // The value does start as an object, so the failure that led here lies in its structure and not
  // in its type.
  if (t == od::json_type::object) return Syntax(simdjson::TAPE_ERROR);
  return Mismatch(t, type);
}

bool Reader::UnescapedKey(od::field& f, std::string_view& key) {
  if (auto e = f.unescaped_key().get(key)) return Syntax(e);
  return true;
}

bool Reader::Read(od::value v, std::string& out) {
  od::json_type t{};
  if (!Kind(v, t)) return false;
  if (t == od::json_type::null) return Null(v);
  if (t != od::json_type::string) return Mismatch(t, "string");
  std::string_view s;
  if (auto e = v.get_string().get(s)) return Syntax(e);
  out.assign(s);
  return true;
}

bool Reader::Mismatch(od::json_type t, std::string_view type) {
  return Mismatch(std::string(KindWord(t)), type);
}

bool Reader::Mismatch(std::string value, std::string_view type) {
  value_ = std::move(value);
  type_.assign(type);
  return false;
}

bool Reader::Syntax(simdjson::error_code e) {
  code_ = e;
  return Syntax(SyntaxText(e));
}

bool Reader::Syntax(std::string text) {
  syntax_ = std::move(text);
  return false;
}

// Names the place of a mismatch from the inside out. The record of the first call is kept, while
// later calls only add members: ("Inner", "x") followed by ("Outer", "y") reads "Inner.y.x" in
// Failure, which walks the path backwards. Syntax errors carry no place, so nothing is added for
// them.
void Reader::Enclose(std::string_view record, std::string_view member) {
  if (!syntax_.empty()) return;
  if (record_.empty()) record_ = record;
  path_.push_back(member);
}

Error Reader::Failure() const {
  if (!syntax_.empty()) return Error(syntax_);
  std::string s = "json: cannot unmarshal " + value_;
  // With no enclosing record the mismatch concerns a bare value, and the text names only its type.
  if (record_.empty()) {
    s += " into Go value of type ";
  } else {
    s += " into Go struct field ";
    s += record_;
    for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
      s += '.';
      s += *it;
    }
    s += " of type ";
  }
  s += type_;
  return Error(std::move(s));
}

}  // namespace lk::elastic::detail
