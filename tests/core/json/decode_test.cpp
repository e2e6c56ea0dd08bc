/*
 * Runs DecodeMap over tables of JSON bodies and compares both the error text and the map left
 * behind, so a failed call is checked for its partial result too. The string table decodes into a
 * map that already holds an entry, which shows that decoding merges into the map; the integer
 * table starts from an empty one.
 */
#include "core/json/decode.h"

#include <gtest/gtest.h>

namespace lk::json {
namespace {

TEST(DecodeMap, Strings) {
  // A value of the wrong type leaves its key with an empty string and decoding goes on: in the row
  // with a, b and c, b still becomes "2", and the error is the one for a, the first mismatch. A
  // syntax error leaves the map untouched, even after a complete object.
  const struct {
    std::string body;
    std::map<std::string, std::string> want;
    std::string error;
  } cases[] = {
      {R"({"a":"1","b":"<\u00e9>"})", {{"a", "1"}, {"b", "<\xc3\xa9>"}, {"keep", "k"}}, ""},
      {"null", {{"keep", "k"}}, ""},
      {R"({"keep":null})", {{"keep", ""}}, ""},
      {R"({"a":1,"b":"2","c":true})", {{"a", ""}, {"b", "2"}, {"c", ""}, {"keep", "k"}},
       "json: cannot unmarshal number into Go value of type string"},
      {R"("text")", {{"keep", "k"}}, "json: cannot unmarshal string into Go value of type map[string]string"},
      {"", {{"keep", "k"}}, "unexpected end of JSON input"},
      {"{\"a\":\"1\"} x", {{"keep", "k"}}, "invalid character 'x' after top-level value"},
      // Go reads invalid UTF-8 in strings as U+FFFD; raw control characters are refused.
      {"{\"a\xff\":\"\xC3(\"}", {{"a\xEF\xBF\xBD", "\xEF\xBF\xBD("}, {"keep", "k"}}, ""},
      {"{\"a\":\"\x1f\"}", {{"keep", "k"}}, R"(invalid character '\x1f' in string literal)"},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> out{{"keep", "k"}};
    EXPECT_EQ(DecodeMap(c.body, out).text(), c.error) << c.body;
    EXPECT_EQ(out, c.want) << c.body;
  }
}

TEST(DecodeMap, Int64s) {
  // One past INT64_MAX must be an error, not a wrapped value, while INT64_MIN decodes exactly.
  const struct {
    std::string body;
    std::map<std::string, int64_t> want;
    std::string error;
  } cases[] = {
      {R"({"cluster":7,"n":-9223372036854775808})", {{"cluster", 7}, {"n", INT64_MIN}}, ""},
      {R"({"cluster":"7"})", {{"cluster", 0}}, "json: cannot unmarshal string into Go value of type int64"},
      {R"({"cluster":1.5})", {{"cluster", 0}}, "json: cannot unmarshal number 1.5 into Go value of type int64"},
      {R"({"cluster":9223372036854775808})", {{"cluster", 0}},
       "json: cannot unmarshal number 9223372036854775808 into Go value of type int64"},
      {R"({"cluster":[]})", {{"cluster", 0}}, "json: cannot unmarshal array into Go value of type int64"},
  };
  for (const auto& c : cases) {
    std::map<std::string, int64_t> out;
    EXPECT_EQ(DecodeMap(c.body, out).text(), c.error) << c.body;
    EXPECT_EQ(out, c.want) << c.body;
  }
}

}  // namespace
}  // namespace lk::json
