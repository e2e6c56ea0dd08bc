/*
 * Pins the exact bytes the JSON writer produces. The string and number helpers are tested alone
 * first, then the chained Writer calls that use a growing document, with and without indentation.
 * Two kinds of failure are kept apart: a value that cannot be encoded is recorded in error() and
 * the chain goes on, while calls in an impossible order throw std::logic_error.
 */
#include "core/json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace lk::json {
namespace {

// AppendString adds to the end of its target, so starting from an empty string leaves just the
// quoted form.
std::string Str(std::string_view s, bool escape_html = true) {
  std::string out;
  AppendString(out, s, escape_html);
  return out;
}

TEST(JsonString, EscapesLikeGo) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"h\xC3\xA9 \xF0\x9F\x98\x80", "\"h\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"a\xff" "b", R"("a\ufffdb")"},
      {"\xC3", R"("\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate: three bad bytes
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},         // a real U+FFFD is kept
  };
  for (const auto& c : cases) EXPECT_EQ(Str(c.in), c.want) << c.want;
}

TEST(JsonString, HtmlEscapingCanBeTurnedOff) {
  EXPECT_EQ(Str("<a&b>", false), R"("<a&b>")");
  // U+2028 and control characters are escaped even with HTML escaping off.
  EXPECT_EQ(Str("\xE2\x80\xA8\x01", false), R"("\u2028\u0001")");
}

TEST(JsonFloat, EncodingJsonForms) {
  // Plain decimals are used from 1e-6 up to but not including 1e21, and exponents outside that
  // range, without zero padding: 1e-7, not 1e-07. The digits are the fewest that read back as the
  // same double, hence the long form of 0.1 + 0.2.
  const struct {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-2.5, "-2.5"},
      {1000000, "1000000"},
      {123456789, "123456789"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {-1.5e-7, "-1.5e-7"},
      {1e-10, "1e-10"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendFloat(out, c.in);
    EXPECT_EQ(out, c.want) << c.want;
  }
}

TEST(JsonFloat, NonFiniteIsAnError) {
  const struct {
    double in;
    const char* want;
  } cases[] = {
      {std::nan(""), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const auto& c : cases) {
    Writer w;
    // The trailing NaN would replace the message in the two infinity rows if a later error
    // overwrote the first.
    w.BeginArray().Float(1).Float(c.in).Float(std::nan("")).EndArray();
    EXPECT_EQ(w.error().text(), c.want) << "the first error is kept";
  }
  Writer ok;
  ok.Float(2);
  EXPECT_FALSE(ok.error());
}

// Writes one document covering every kind of value.
void WriteSample(Writer& w) {
  // The u value is the largest uint64_t and does not fit in int64_t, so it fails if unsigned
  // numbers pass through a signed path.
  w.BeginObject();
  w.Key("name").String("x<y");
  w.Key("n").Int(-3);
  w.Key("u").Uint(18446744073709551615ULL);
  w.Key("f").Float(1.5);
  w.Key("ok").Bool(true);
  w.Key("none").Null();
  w.Key("list").BeginArray().Int(1).BeginObject().Key("a").Bool(false).EndObject().EndArray();
  w.Key("empty_obj").BeginObject().EndObject();
  w.Key("empty_list").BeginArray().EndArray();
  w.EndObject();
}

TEST(JsonWriter, Layouts) {
  // The first option switches HTML escaping and the second is the indent unit, repeated once per
  // nesting level: "a" sits three levels deep and gets six spaces. Empty containers stay on one
  // line even when indenting.
  const struct {
    WriterOptions options;
    std::string want;
  } cases[] = {
      {{},
       R"({"name":"x\u003cy","n":-3,"u":18446744073709551615,"f":1.5,"ok":true,"none":null,)"
       R"("list":[1,{"a":false}],"empty_obj":{},"empty_list":[]})"},
      {{false, "  "},
       "{\n"
       "  \"name\": \"x<y\",\n"
       "  \"n\": -3,\n"
       "  \"u\": 18446744073709551615,\n"
       "  \"f\": 1.5,\n"
       "  \"ok\": true,\n"
       "  \"none\": null,\n"
       "  \"list\": [\n"
       "    1,\n"
       "    {\n"
       "      \"a\": false\n"
       "    }\n"
       "  ],\n"
       "  \"empty_obj\": {},\n"
       "  \"empty_list\": []\n"
       "}"},
  };
  for (const auto& c : cases) {
    Writer w(c.options);
    WriteSample(w);
    EXPECT_EQ(w.str(), c.want);
    EXPECT_FALSE(w.error());
  }
}

TEST(JsonWriter, ScalarsAndEmptyContainersAtTopLevel) {
  EXPECT_EQ(Writer().String("a").str(), R"("a")");
  // INT64_MIN has no positive counterpart in int64_t, so formatting it by negating first would
  // overflow.
  EXPECT_EQ(Writer().Int(INT64_MIN).str(), "-9223372036854775808");
  EXPECT_EQ(Writer({true, "  "}).BeginArray().EndArray().str(), "[]");
  EXPECT_EQ(Writer({true, "  "}).BeginArray().String("a").EndArray().str(), "[\n  \"a\"\n]");
  EXPECT_EQ(Writer().BeginObject().Key("<").String(">").EndObject().str(), R"({"\u003c":"\u003e"})");
}

TEST(JsonWriter, MisuseThrows) {
  // The rules behind these throws: inside an object keys and values alternate, a container is
  // closed by its own kind of call, a key needs an open object, and the top level takes a single
  // value.
  EXPECT_THROW(Writer().BeginObject().String("no key"), std::logic_error);
  EXPECT_THROW(Writer().BeginArray().Key("k"), std::logic_error);
  EXPECT_THROW(Writer().Key("k"), std::logic_error);
  EXPECT_THROW(Writer().BeginObject().Key("a").Key("b"), std::logic_error);
  EXPECT_THROW(Writer().BeginObject().Key("a").EndObject(), std::logic_error);
  EXPECT_THROW(Writer().BeginArray().EndObject(), std::logic_error);
  EXPECT_THROW(Writer().EndArray(), std::logic_error);
  EXPECT_THROW(Writer().Int(1).Int(2), std::logic_error);
}

TEST(JsonWriter, BytesAsBase64) {
  // One input byte gives two padding signs, two bytes give one and three give none. The bytes 00
  // FB FF split into the six-bit groups 0, 15, 47 and 63, which are A, P, v and / in the standard
  // alphabet.
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"}, {"f", R"("Zg==")"}, {"fo", R"("Zm8=")"}, {"foo", R"("Zm9v")"},
      {std::string("\0\xfb\xff", 3), R"("APv/")"},
  };
  for (const auto& [in, want] : cases) {
    Writer w;
    w.Bytes(in);
    EXPECT_EQ(w.str(), want);
  }
}

TEST(JsonWriter, RawIsCompactedAndChecked) {
  // Compacting removes blanks between tokens but not inside strings, and escapes already present,
  // such as \", pass through unchanged. Empty input stands for null without an error; invalid
  // input also writes null, so the surrounding document stays well formed, and the reason goes to
  // error().
  const struct {
    std::string raw;
    bool escape_html;
    std::string want;
    std::string error;
  } cases[] = {
      {" { \"a\" : [ 1 , \"x y\" ] }\n", true, R"({"a":[1,"x y"]})", ""},
      {R"("<\"&>")", true, R"("\u003c\"\u0026\u003e")", ""},
      {R"("<&>")", false, R"("<&>")", ""},
      {"\"\xe2\x80\xa8\"", true, R"("\u2028")", ""},
      {"", true, "null", ""},
      {"{\"a\":", true, "null",
       "json: error calling MarshalJSON for type json.RawMessage: unexpected end of JSON input"},
      {"[1] 2", true, "null",
       "json: error calling MarshalJSON for type json.RawMessage: invalid character '2' after top-level value"},
  };
  for (const auto& c : cases) {
    Writer w({.escape_html = c.escape_html});
    w.BeginArray().Raw(c.raw).EndArray();
    EXPECT_EQ(w.str(), "[" + c.want + "]") << c.raw;
    EXPECT_EQ(w.error().text(), c.error) << c.raw;
  }
}

}  // namespace
}  // namespace lk::json
