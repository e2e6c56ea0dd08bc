// Decoding helpers over simdjson's DOM with the rules and error texts of Go's
// encoding/json: members are matched by name, unknown members are ignored,
// absent members and null leave the field as it is, and a value of another
// kind (a fraction where an integer is declared, ...) fails the decoding.
// Type errors read "json: cannot unmarshal <kind> into Go struct field
// <Record>.<member> of type <type>", a number's kind with its text ("number
// 1.5"), or, outside a record, "json: cannot unmarshal <kind> into Go value
// of type <type>", where a number carries its text only when the type is
// numeric (as Go: "number 1.5" for int64, "number" for string). Syntax
// errors read like Go's scanner (scan.h).
//
// Pure functions; a parser is used by one thread at a time.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace lk::json {

// "string", "number", "bool", "array", "object" or "null".
std::string_view KindOf(simdjson::dom::element e);

// The type error of a member: `where` is "Record.member".
Error TypeError(simdjson::dom::element e, std::string_view where, std::string_view type);
// The type error of a value outside a record ("Go value of type <type>").
Error ValueTypeError(simdjson::dom::element e, std::string_view type);

// The text of a parse failure; `empty_text` when the input holds nothing but
// white space ("unexpected end of JSON input" for whole-body decoding, "EOF"
// for reading the first value of a stream). Otherwise Go's scanner text.
Error SyntaxError(std::string_view body, simdjson::error_code code, std::string_view empty_text);

// Whether simdjson refused `body` with `code` only for what Go reads as
// U+FFFD (see ReplaceInvalidInStrings): the body is otherwise valid JSON, and
// the caller parses the replaced text instead.
bool ReadsWithReplacement(std::string_view body, simdjson::error_code code);

// Parses the whole body as one JSON value as Go's decoder reads it: invalid
// UTF-8 in strings reads as U+FFFD; syntax errors read like Go's
// ("invalid character 'x' looking for beginning of value").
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

// A whole body decoded as Unmarshal does into map[string]string and
// map[string]int64: members are added to `out` (existing keys replaced); a
// null body leaves `out` as it is; a null member and a member of the wrong
// kind store the zero value, and the first such type error is returned after
// all members were decoded.
Error DecodeMap(std::string_view body, std::map<std::string, std::string>& out);
Error DecodeMap(std::string_view body, std::map<std::string, int64_t>& out);

}  // namespace lk::json
