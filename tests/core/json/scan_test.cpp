/*
 * Checks the JSON scanner from two sides. CheckValid must accept or refuse a whole text, with
 * fixed wording for each kind of syntax error, while ScanFirstValue stops after one value and
 * reports where it ended, leaving the rest unread. IsBlank is pinned to the four JSON white space
 * characters.
 */
#include "core/json/scan.h"

#include <gtest/gtest.h>

namespace lk::json {
namespace {

TEST(CheckValid, AcceptsJSONValues) {
  // An Error converts to true when it holds a failure, so EXPECT_FALSE means the text is valid.
  // The raw 0xFF byte inside a string passes, because invalid UTF-8 is no syntax error here.
  for (const char* ok : {"0", "-0.5e+3", "1E9", "\"\\u00e9\\n\\/\"", " {\"a\":[true,false,null,{}]} ", "[]",
                         "\"\xff\"", "{\"\":\"\"}\r\n"}) {
    EXPECT_FALSE(CheckValid(ok)) << ok << ": " << CheckValid(ok).text();
  }
}

TEST(CheckValid, ErrorsReadLikeGo) {
  // The message names the first character that cannot continue the text, and input that merely
  // stops early gets the "unexpected end" text instead: "tru" against "trUe". In "01" the number
  // is complete after 0, so the 1 counts as trailing data. A lone byte 0xC3 is shown as the
  // character U+00C3, whose UTF-8 form is C3 83.
  const std::pair<std::string, std::string> cases[] = {
      {"", "unexpected end of JSON input"},
      {"  ", "unexpected end of JSON input"},
      {"xyz", "invalid character 'x' looking for beginning of value"},
      {"<html>", "invalid character '<' looking for beginning of value"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\"}", "invalid character '\"' after object key:value pair"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"-a", "invalid character 'a' in numeric literal"},
      {"1.e5", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+x", "invalid character 'x' in exponent of numeric literal"},
      {"01", "invalid character '1' after top-level value"},
      {"tru", "unexpected end of JSON input"},
      {"trUe", "invalid character 'U' in literal true (expecting 'u')"},
      {"nul1", "invalid character '1' in literal null (expecting 'l')"},
      {"fals", "unexpected end of JSON input"},
      {"{} {}", "invalid character '{' after top-level value"},
      {"\x01", "invalid character '\\x01' looking for beginning of value"},
      {"\xc3", "invalid character '\xc3\x83' looking for beginning of value"},
      {"[\"a\"", "unexpected end of JSON input"},
      {std::string(10001, '['), "exceeded max depth"},
  };
  // The prefix keeps the 10001-bracket input from flooding a failure message.
  for (const auto& [in, want] : cases) EXPECT_EQ(CheckValid(in).text(), want) << in.substr(0, 20);
}

TEST(CheckValid, NestingUpToGosLimit) {
  // Depth 10000 is the last one allowed, for arrays and objects alike. The closing brackets matter
  // in the 10001 case below: without them the text would be incomplete as well as too deep.
  EXPECT_FALSE(CheckValid(std::string(10000, '[') + std::string(10000, ']')));
  std::string objects;
  for (int i = 0; i < 10000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(CheckValid(objects + "1" + std::string(10000, '}')));
  EXPECT_EQ(CheckValid(std::string(10001, '[') + std::string(10001, ']')).text(), "exceeded max depth");
}

TEST(ScanFirstValue, ReadsOneValueLikeADecoder) {
  // Blank input gives "EOF", but a value that has begun and breaks off gives "unexpected EOF", so
  // a caller can tell a finished stream from a cut one.
  const struct {
    std::string in;
    std::string value;
    std::string error;
  } cases[] = {
      {" {\"a\":[1]} {\"b\"", " {\"a\":[1]}", ""},
      {"12 x", "12", ""},
      {"\"s\"garbage", "\"s\"", ""},
      {"[1,2]", "[1,2]", ""},
      {"", "", "EOF"},
      {" \r\n", "", "EOF"},
      {"{\"a\":", "", "unexpected EOF"},
      {"nul", "", "unexpected EOF"},
      {"<html>", "", "invalid character '<' looking for beginning of value"},
      {"[1 2]", "", "invalid character '2' after array element"},
  };
  for (const auto& c : cases) {
    size_t end = 0;
    const Error err = ScanFirstValue(c.in, end);
    EXPECT_EQ(err.text(), c.error) << c.in;
    if (!err) {
      // The end offset counts from the start of the input, leading blanks included: for the first
      // row it is 10, one space plus nine characters of object.
      EXPECT_EQ(c.in.substr(0, end), c.value) << c.in;
    }
  }
}

TEST(IsBlank, OnlyJSONWhiteSpace) {
  EXPECT_TRUE(IsBlank(""));
  EXPECT_TRUE(IsBlank(" \t\r\n"));
  // Vertical tab is white space to the C function isspace but not to JSON.
  EXPECT_FALSE(IsBlank(" \v"));
  EXPECT_FALSE(IsBlank("{}"));
}

}  // namespace
}  // namespace lk::json
