/*
 * Decodes parsed JSON into C++ values with error texts in the style of Go's encoding/json. Parse
 * yields the root element, RootObject turns it into an object, and the Member overloads look up a
 * key through Find, check its type and store the value. A missing or null member is no error and
 * leaves the target untouched, so callers set defaults beforehand. A value of the wrong type goes
 * to TypeError, which names the place that Where joins from record and key.
 */
#include "elastic/json_decode.h"

namespace lk::elastic::jsondecode {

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

// Numbers are quoted with their value, other kinds by name only: a status of 7 gives "json: cannot
// unmarshal number 7 into Go struct field ClusterStatsResponse.status of type string".
Error TypeError(simdjson::dom::element e, std::string_view where, std::string_view type) {
  std::string text = "json: cannot unmarshal ";
  text += KindOf(e);
  if (text.ends_with("number")) text += " " + simdjson::minify(e);
  text += " into Go struct field ";
  text += where;
  text += " of type ";
  text += type;
  return Error(std::move(text));
}

Error SyntaxError(std::string_view body, simdjson::error_code code, std::string_view empty_text) {
  // A body of nothing but whitespace counts as empty and gets the caller's text instead of the
  // parser's message.
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return Error(std::string(empty_text));
  return Error(std::string("json: ") + simdjson::error_message(code));
}

Error Parse(simdjson::dom::parser& parser, std::string_view body, simdjson::dom::element& out) {
  if (body.empty()) return Error("unexpected end of JSON input");
  if (const auto code = parser.parse(body.data(), body.size()).get(out)) {
    return SyntaxError(body, code, "unexpected end of JSON input");
  }
  return Error();
}

Error RootObject(simdjson::dom::element e, std::string_view type, simdjson::dom::object& out, bool& is_null) {
  // A null root succeeds with `is_null` set and `out` unassigned, so callers must test the flag
  // before using the object.
  is_null = e.is_null();
  if (is_null) return Error();
  if (e.get_object().get(out)) {
    return Error("json: cannot unmarshal " + std::string(KindOf(e)) + " into Go value of type " + std::string(type));
  }
  return Error();
}

bool Find(simdjson::dom::object o, std::string_view key, simdjson::dom::element& out) {
  // The lookup's error is tested first, so `out` is examined only once it has been set.
  return !o.at_key(key).get(out) && !out.is_null();
}

namespace {

std::string Where(std::string_view where, std::string_view key) {
  std::string s(where);
  s += '.';
  s += key;
  return s;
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
  // The type is compared exactly: 1.0 is a DOUBLE and 9223372036854775808 a UINT64, so both are
  // refused. This check is also what makes value_unsafe valid below.
  if (e.type() != simdjson::dom::element_type::INT64) return TypeError(e, Where(where, key), "int64");
  out = e.get_int64().value_unsafe();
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
  // Collected apart from `out`, which therefore keeps its old content when a later item has the
  // wrong type.
  std::vector<std::string> items;
  for (simdjson::dom::element item : a) {
    std::string_view s;
    if (item.is_null()) {
      // A null item becomes an empty string, so ["a", null] gives two items.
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

}  // namespace lk::elastic::jsondecode
