// A JSON syntax checker with the rules and error texts of Go's encoding/json
// scanner, so that decode failures read as the agent's peers expect:
// "invalid character 'x' looking for beginning of value",
// "invalid character '}' after object key", "unexpected end of JSON input".
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

namespace lk::json {

// Checks that `data` is exactly one JSON value with optional white space
// around it. No error when it is.
Error CheckValid(std::string_view data);

// Finds the first JSON value of `data` as Go's json.Decoder reads it from a
// stream: white space before it skipped, anything after it left unread;
// `end` is the offset just past the value. Errors as CheckValid, except that
// input ending inside the value gives "unexpected EOF" and input holding no
// value at all gives "EOF".
Error ScanFirstValue(std::string_view data, size_t& end);

// Whether `data` holds nothing but JSON white space (space, \t, \r, \n).
bool IsBlank(std::string_view data);

// The scanner's error for byte `c` met in `context`, e.g.
// "invalid character 'x' looking for beginning of value".
Error InvalidCharacter(char c, std::string_view context);
// How the scanner's errors show a byte: 'x', '\'', '\x01', 'ÿ'.
std::string QuoteChar(unsigned char c);

// Appends the text of a string's contents (the bytes between its quotes,
// known to be valid JSON) as Go reads it: escapes resolved, invalid UTF-8
// and unpaired surrogate escapes as U+FFFD.
void AppendUnquoted(std::string& out, std::string_view contents);

// Go's decoder reads invalid UTF-8 and unpaired UTF-16 surrogate escapes
// inside strings as U+FFFD, where simdjson refuses them. Returns `data` with
// each invalid byte and each unpaired surrogate escape inside a string
// replaced (by the character, or by the escape \ufffd), so a parser reads what
// Go reads. Bytes outside strings are left alone.
std::string ReplaceInvalidInStrings(std::string_view data);

// Appends the valid JSON `data` without white space outside strings; with
// `escape_html`, <, > and & inside strings become \u003c, \u003e, \u0026 and
// U+2028, U+2029 become \u2028, \u2029 (as json.Compact plus HTMLEscape).
void AppendCompact(std::string& out, std::string_view data, bool escape_html);

}  // namespace lk::json
