// Internal to package elastic: decoding helpers for the client's answer
// records, with the rules of Go's encoding/json: members are matched by name,
// unknown members are ignored, absent members and null leave the field as it
// is, and a value of another kind (a fraction where an integer is declared,
// ...) fails the decoding. Errors read "json: cannot unmarshal <kind> into
// Go struct field <Record>.<member> of type <type>", a number's kind with its
// text ("number 1.5").
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace lk::elastic::jsondecode {

// "string", "number", "bool", "array", "object" or "null".
std::string_view KindOf(simdjson::dom::element e);

Error TypeError(simdjson::dom::element e, std::string_view where, std::string_view type);

// The text of a parse failure; `empty_text` when the input holds nothing but
// white space ("unexpected end of JSON input" for whole-body decoding, "EOF"
// for reading the first value of a stream).
Error SyntaxError(std::string_view body, simdjson::error_code code, std::string_view empty_text);

// Parses the whole body as one JSON value.
Error Parse(simdjson::dom::parser& parser, std::string_view body, simdjson::dom::element& out);

// The top-level value as an object; `null` gives `is_null` true. `type` names
// the record ("elastic.PingResult") in the error for any other kind.
Error RootObject(simdjson::dom::element e, std::string_view type, simdjson::dom::object& out, bool& is_null);

// Member `key` of `o` into `out`. `where` is the record's name as written in
// errors ("PingResult.version").
Error Member(simdjson::dom::object o, std::string_view where, std::string_view key, std::string& out);
Error Member(simdjson::dom::object o, std::string_view where, std::string_view key, int64_t& out);
Error Member(simdjson::dom::object o, std::string_view where, std::string_view key, bool& out);
Error Member(simdjson::dom::object o, std::string_view where, std::string_view key, std::vector<std::string>& out);

// The member, when present and not null.
bool Find(simdjson::dom::object o, std::string_view key, simdjson::dom::element& out);

}  // namespace lk::elastic::jsondecode
