/*
 * Parses JSON bodies with simdjson and reads values out of the tree, turning refusals into
 * Go-style errors. Parse comes first and may try twice, the second time on a copy with invalid
 * string text replaced; RootObject then gives the object that Member and Find look into. Elements
 * and string views point into the parser, so it must outlive them, and reusing it for another
 * parse invalidates them. DecodeMap runs parse, root check and member loop with a parser of its
 * own.
 */
#include "core/json/decode.h"

#include "core/json/scan.h"

namespace lk::json {

std::string_view KindOf(simdjson::dom::element e) {
  switch (e.type()) {
    case simdjson::dom::element_type::STRING: return "string";
    case simdjson::dom::element_type::INT64:
    case simdjson::dom::element_type::UINT64:
    case simdjson::dom::element_type::DOUBLE: return "number";
    case simdjson::dom::element_type::BOOL: return "bool";
    case simdjson::dom::element_type::ARRAY: return "array";
    case simdjson::dom::element_type::OBJECT: return "object";
    case simdjson::dom::element_type::NULL_VALUE: return "null";
  }
  return "value";
}

namespace {

std::string Unmarshal(simdjson::dom::element e, bool numberText) {
  std::string text = "json: cannot unmarshal ";
  text += KindOf(e);
  // A string member given 5 reads "cannot unmarshal number 5"; minify yields the number as
  // simdjson prints it, not the body's own bytes.
  if (numberText && text.ends_with("number")) text += " " + simdjson::minify(e);
  return text;
}

}  // namespace

Error TypeError(simdjson::dom::element e, std::string_view where, std::string_view type) {
  return Error(Unmarshal(e, true) + " into Go struct field " + std::string(where) + " of type " + std::string(type));
}

Error ValueTypeError(simdjson::dom::element e, std::string_view type) {
  // Go names a number by its text only where a number was expected but did
  // not fit (1.5 or 1e30 for an int64).
  const bool numeric = type.starts_with("int") || type.starts_with("uint") || type.starts_with("float");
  // A bare 1.5 for map[string]int64 stays "number", since that type name starts with map.
  return Error(Unmarshal(e, numeric) + " into Go value of type " + std::string(type));
}

Error SyntaxError(std::string_view body, simdjson::error_code code, std::string_view empty_text) {
  // Tested before CheckValid, which would answer a blank body with its own end-of-input text
  // instead of the caller's.
  if (IsBlank(body)) return Error(std::string(empty_text));
  if (Error err = CheckValid(body)) return err;
  // Valid for Go but refused by simdjson (numbers out of range, depth).
  return Error(std::string("json: ") + simdjson::error_message(code));
}

bool ReadsWithReplacement(std::string_view body, simdjson::error_code code) {
  // STRING_ERROR also covers bad escapes such as \q, so CheckValid must confirm that only
  // replaceable text was refused. The code test runs first because CheckValid scans the whole
  // body.
  return (code == simdjson::UTF8_ERROR || code == simdjson::STRING_ERROR) && !IsBlank(body) && !CheckValid(body);
}

Error Parse(simdjson::dom::parser& parser, std::string_view body, simdjson::dom::element& out) {
  if (body.empty()) return Error("unexpected end of JSON input");
  auto code = parser.parse(body.data(), body.size()).get(out);
  if (code && ReadsWithReplacement(body, code)) {
    // The parser keeps its own copy of the strings it returns.
    const std::string replaced = ReplaceInvalidInStrings(body);
    code = parser.parse(replaced.data(), replaced.size()).get(out);
  }
  if (code) return SyntaxError(body, code, "unexpected end of JSON input");
  return Error();
}

Error RootObject(simdjson::dom::element e, std::string_view type, simdjson::dom::object& out, bool& is_null) {
  is_null = e.is_null();
  // out stays unset here, so callers must look at is_null before using it.
  if (is_null) return Error();
  if (e.get_object().get(out)) return ValueTypeError(e, type);
  return Error();
}

bool Find(simdjson::dom::object o, std::string_view key, simdjson::dom::element& out) {
  // Null counts as absent, which is how the Member readers leave their field unchanged for both.
  return !o.at_key(key).get(out) && !out.is_null();
}

namespace {

// Called only on the way to an error, so successful reads build no path.
std::string Where(std::string_view where, std::string_view key) {
  std::string s(where);
  s += '.';
  s += key;
  return s;
}

Error Int64Of(simdjson::dom::element e, int64_t& out) {
  // simdjson types an integer as INT64 only when it fits: 9223372036854775808 arrives as UINT64
  // and 1.0 as DOUBLE, and both are refused. The error text is a mere flag; callers build the real
  // one.
  if (e.type() != simdjson::dom::element_type::INT64) return Error("type");
  out = e.get_int64().value_unsafe();
  return Error();
}

}  // namespace

Error Member(simdjson::dom::object o, std::string_view where, std::string_view key, std::string& out) {
  simdjson::dom::element e;
  if (!Find(o, key, e)) return Error();
  std::string_view s;
  if (e.get_string().get(s)) return TypeError(e, Where(where, key), "string");
  out.assign(s);
  return Error();
}

Error Member(simdjson::dom::object o, std::string_view where, std::string_view key, int64_t& out) {
  simdjson::dom::element e;
  if (!Find(o, key, e)) return Error();
  if (Int64Of(e, out)) return TypeError(e, Where(where, key), "int64");
  return Error();
}

Error Member(simdjson::dom::object o, std::string_view where, std::string_view key, bool& out) {
  simdjson::dom::element e;
  if (!Find(o, key, e)) return Error();
  if (e.get_bool().get(out)) return TypeError(e, Where(where, key), "bool");
  return Error();
}

Error Member(simdjson::dom::object o, std::string_view where, std::string_view key, std::vector<std::string>& out) {
  simdjson::dom::element e;
  if (!Find(o, key, e)) return Error();
  simdjson::dom::array a;
  if (e.get_array().get(a)) return TypeError(e, Where(where, key), "[]string");
  // Filled aside and moved in at the end, so a wrong item halfway leaves out as it was.
  std::vector<std::string> items;
  for (simdjson::dom::element item : a) {
    std::string_view s;
    if (item.is_null()) {
      items.emplace_back();
    } else if (item.get_string().get(s)) {
      return TypeError(item, Where(where, key), "string");
    } else {
      items.emplace_back(s);
    }
  }
  out = std::move(items);
  return Error();
}

namespace {

template <class V, class Get>
Error DecodeMapOf(std::string_view body, std::map<std::string, V>& out, std::string_view type,
                  std::string_view valueType, Get get) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  // Failures up to the loop return with the map untouched.
  if (Error err = Parse(parser, body, root)) return err;
  simdjson::dom::object o;
  bool is_null = false;
  if (Error err = RootObject(root, type, o, is_null)) return err;
  if (is_null) return Error();
  Error first;
  for (auto [key, value] : o) {
    // As Go does, every member stores a value: the zero value for null and
    // for a value of the wrong kind.
    V v{};
    if (!value.is_null() && !get(value, v)) {
      if (!first) first = ValueTypeError(value, valueType);
      v = V{};
    }
    // For map[string]string, {"a":"x","b":1,"c":"y"} stores x, an empty string and y, and returns
    // the error about b. A repeated key keeps its last value.
    out[std::string(key)] = std::move(v);
  }
  return first;
}

}  // namespace

Error DecodeMap(std::string_view body, std::map<std::string, std::string>& out) {
  return DecodeMapOf(body, out, "map[string]string", "string", [](simdjson::dom::element e, std::string& v) {
    std::string_view s;
    if (e.get_string().get(s)) return false;
    v.assign(s);
    return true;
  });
}

Error DecodeMap(std::string_view body, std::map<std::string, int64_t>& out) {
  return DecodeMapOf(body, out, "map[string]int64", "int64",
                     [](simdjson::dom::element e, int64_t& v) { return !Int64Of(e, v); });
}

}  // namespace lk::json
