// uritemplates: URI Template expansion (RFC 6570, up to level 4) for the
// request paths of the Elasticsearch client.
//
// Particular rules of this expander:
// - "%" in a value is always escaped, also by the "+" and "#" operators
//   ("a%2F" gives "a%252F"), so a value can never smuggle an escape sequence;
// - an expression that yields nothing after its operator's first character
//   ("{#empty}", "{/empty}") is left out completely;
// - a prefix length is any decimal number (":0" means no prefix) and a name
//   may contain dots anywhere;
// - a prefix counts characters (UTF-8 code points), never splitting one.
//
// Pure functions; thread-safe.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"

namespace lk::uritemplates {

// A list value ("{list}" gives "a,b,c").
using List = std::vector<std::string>;
// An associative value, in the order it is expanded.
using Map = std::vector<std::pair<std::string, std::string>>;
// A variable's value: a text, a list or an associative array.
using Value = std::variant<std::string, List, Map>;

// Expands `tmpl` with text variables into `out`. Variables missing from
// `values` are skipped. On error `out` is left unchanged; the errors are
// "unexpected }", "malformed template", "multiple colons in same term",
// "not a valid name: " + name, "both explode and prefix modifers on same
// term", "cannot truncate a map expansion" and the number syntax error of a
// bad prefix length.
Error Expand(std::string_view tmpl, const std::map<std::string, std::string>& values, std::string& out);

// The same with list and map values.
Error ExpandValues(std::string_view tmpl, const std::map<std::string, Value>& values, std::string& out);

}  // namespace lk::uritemplates
