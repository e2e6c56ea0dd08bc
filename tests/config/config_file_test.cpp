/*
 * Checks the two steps by which a configuration file becomes option texts. ReadConfigFile loads
 * the bytes under a size limit and tells by its status at which stage it failed;
 * DecodeConfigObject then turns one JSON object into a map from member name to text. Values take
 * the form that Go's default formatting gives them, and most decoding errors use the words of Go's
 * JSON package, so many expected strings below are Go's and not those of a C++ parser.
 */
#include "config/config_file.h"

#include <gtest/gtest.h>

#include "support/testsupport.h"

namespace lk::config {
namespace {

using Members = std::map<std::string, std::string>;

TEST(DecodeConfigObject, MembersInDefaultTextForm) {
  // Numbers pass through a double. An exponent below -4 or from 6 up is written in scientific
  // form, so 123456 stays as it is while 1000000 becomes 1e+06, and the largest 64-bit integer
  // loses its last digits. Object members are sorted by name, and of two equal names the last one
  // counts.
  const struct {
    const char* json;
    Members want;
  } cases[] = {
      {R"({})", {}},
      {R"({"s":"text","t":true,"f":false})", {{"s", "text"}, {"t", "true"}, {"f", "false"}}},
      {R"({"a":1000000,"b":123456,"c":1.5,"d":-2,"e":0.00001,"g":1e21,"h":18446744073709551615})",
       {{"a", "1e+06"},
        {"b", "123456"},
        {"c", "1.5"},
        {"d", "-2"},
        {"e", "1e-05"},
        {"g", "1e+21"},
        {"h", "1.8446744073709552e+19"}}},
      {R"({"n":null})", {{"n", "<nil>"}}},
      {R"({"l":["a",1,true,null,[]]})", {{"l", "[a 1 true <nil> []]"}}},
      {R"({"o":{"z":"1","a":{"b":2}}})", {{"o", "map[a:map[b:2] z:1]"}}},
      {R"({"k":"first","k":"last"})", {{"k", "last"}}},
      {"{\"u\":\"<\\u00e9>\\n\"}", {{"u", "<\xC3\xA9>\n"}}},
  };
  for (const auto& c : cases) {
    Members got;
    Error err = DecodeConfigObject("f.conf", c.json, got);
    EXPECT_FALSE(err) << c.json << ": " << err.text();
    EXPECT_EQ(got, c.want) << c.json;
  }
}

TEST(DecodeConfigObject, BadInputNamesTheFileAndReadsAsGo) {
  // The first two rows show that a file that is empty or blank is an error, unlike the object {}.
  // A stray byte outside a string is shown as the character with that code, so 0xFF reads as ÿ.
  const struct {
    std::string json;
    std::string want;  // after "configuration file /etc/x.conf: "
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {" \n", "unexpected end of JSON input"},
      {"not json", "invalid character 'o' in literal null (expecting 'u')"},
      {R"({"a":1)", "unexpected end of JSON input"},
      {R"({"a":1} {})", "invalid character '{' after top-level value"},
      {"{\"a\":1}\xff", "invalid character 'ÿ' after top-level value"},  // outside a string
      {"{\"a\":\"x\ty\"}", R"(invalid character '\t' in string literal)"},
      {R"({"a":"\q"})", "invalid character 'q' in string escape code"},
      {R"([1,2])", "json: cannot unmarshal array into Go value of type map[string]interface {}"},
      {R"("text")", "json: cannot unmarshal string into Go value of type map[string]interface {}"},
      // Refused by the parser though Go reads them.
      {R"({"a":1e999})", "json: "},
      {R"({"a":)" + std::string(5000, '[') + std::string(5000, ']') + "}",
       "json: The JSON document was too deep (too many nested objects and arrays)"},
  };
  for (const auto& c : cases) {
    Members got;
    Error err = DecodeConfigObject("/etc/x.conf", c.json, got);
    // The text is cut to 40 characters so that a failure does not print the ten thousand brackets
    // of the last row.
    ASSERT_TRUE(err) << c.json.substr(0, 40);
    const std::string want = "configuration file /etc/x.conf: " + c.want;
    // A bare "json: " marks a row in which only the beginning of the error is fixed.
    if (c.want == "json: ") {
      EXPECT_TRUE(err.text().starts_with(want)) << err.text();
    } else {
      EXPECT_EQ(err.text(), want);
    }
  }
  // A null document, as for Go's map, sets nothing and is no error.
  Members got;
  EXPECT_FALSE(DecodeConfigObject("/etc/x.conf", "null", got));
  EXPECT_TRUE(got.empty());
}

// Inside strings Go reads each invalid UTF-8 byte and each unpaired
// surrogate escape as U+FFFD instead of refusing the file.
TEST(DecodeConfigObject, InvalidTextInStringsReadsAsReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  const struct {
    std::string json;
    Members want;
  } cases[] = {
      {"{\"a\":\"x\xffy\"}", {{"a", "x" + r + "y"}}},
      {"{\"a\":\"\xC3\"}", {{"a", r}}},  // truncated sequence
      {"{\"a\":\"\xE0\x80\x80\"}", {{"a", r + r + r}}},  // overlong form: byte by byte
      {"{\"a\xff\":\"k\"}", {{"a" + r, "k"}}},  // in a member name too
      {R"({"a":"\ud800"})", {{"a", r}}},  // lone high surrogate
      {R"({"a":"\udc00x"})", {{"a", r + "x"}}},  // lone low surrogate
      {R"({"a":"\ud800\u0041"})", {{"a", r + "A"}}},  // high, then no low
      {R"({"a":"\ud800\ud800\udc00"})", {{"a", r + "\xF0\x90\x80\x80"}}},
      {R"({"a":"\ud83d\ude00 \u00e9\\ud800\""})", {{"a", "\xF0\x9F\x98\x80 \xC3\xA9\\ud800\""}}},
      {"{\"a\":\"\xC3\xA9\"}", {{"a", "\xC3\xA9"}}},  // valid text unchanged
  };
  for (const auto& c : cases) {
    Members got;
    Error err = DecodeConfigObject("f.conf", c.json, got);
    EXPECT_FALSE(err) << c.json << ": " << err.text();
    EXPECT_EQ(got, c.want) << c.json;
  }
}

TEST(DecodeConfigObject, DeepButAllowedNestingIsFormatted) {
  // Just under the parser's depth limit (the member's object counts too).
  const std::string json = R"({"a":)" + std::string(1000, '[') + std::string(1000, ']') + "}";
  Members got;
  ASSERT_FALSE(DecodeConfigObject("f", json, got));
  // Nested lists are printed with the same brackets as in JSON, so the value comes back exactly as
  // it was written.
  EXPECT_EQ(got["a"], std::string(1000, '[') + std::string(1000, ']'));
}

TEST(ReadConfigFile, Statuses) {
  lk::testing::TempDir dir;
  const std::string ok = dir / "ok.conf";
  lk::testing::WriteFile(ok, R"({"a":"b"})");
  const std::string at_limit = dir / "limit.conf";
  // Blanks are enough here, since reading does not look at the content. A file of exactly the
  // limit is accepted, and one byte more is refused.
  lk::testing::WriteFile(at_limit, std::string(kMaxConfigFileSize, ' '));
  const std::string huge = dir / "huge.conf";
  lk::testing::WriteFile(huge, std::string(kMaxConfigFileSize + 1, ' '));

  // Both variables are reused by all calls below, so each check has to follow directly on the call
  // it belongs to.
  std::string data;
  Error err;
  EXPECT_EQ(ReadConfigFile(ok, data, err), FileStatus::kRead);
  EXPECT_EQ(data, R"({"a":"b"})");
  EXPECT_EQ(ReadConfigFile(at_limit, data, err), FileStatus::kRead);
  EXPECT_EQ(data.size(), kMaxConfigFileSize);

  EXPECT_EQ(ReadConfigFile(huge, data, err), FileStatus::kTooLarge);
  EXPECT_EQ(err.text(), "configuration file " + huge + ": larger than 4194304 bytes");

  const std::string missing = dir / "missing.conf";
  EXPECT_EQ(ReadConfigFile(missing, data, err), FileStatus::kOpenFailed);
  EXPECT_EQ(err.text(), "open " + missing + ": no such file or directory");
  // An empty name is tried like any other and fails on opening, which leaves a gap in the message
  // where the name would be.
  EXPECT_EQ(ReadConfigFile("", data, err), FileStatus::kOpenFailed);
  EXPECT_EQ(err.text(), "open : no such file or directory");

  // A directory can be opened but not read, which separates this status from kOpenFailed.
  EXPECT_EQ(ReadConfigFile(dir.path().string(), data, err), FileStatus::kReadFailed);
  // This device reports no useful size and has no end, so the limit must apply to the bytes
  // actually read; otherwise the call would not return.
  EXPECT_EQ(ReadConfigFile("/dev/zero", data, err), FileStatus::kTooLarge);
}

}  // namespace
}  // namespace lk::config
