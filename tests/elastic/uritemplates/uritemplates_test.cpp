/*
 * Expands URI templates and compares the result, or the error text, with what is expected. A table
 * covers chosen templates over one fixed set of variables, and a short test covers the entry point
 * that takes plain text values. The conformance suite is then read from JSON fixtures, its
 * variables turned into Values and each result held against the accepted answers. A map of known
 * differences takes precedence over the suite, and every one of its entries has to come up.
 */
#include "elastic/uritemplates/uritemplates.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/text.h"
#include "support/testsupport.h"

namespace lk::uritemplates {
namespace {

struct Case {
  std::string tmpl;
  std::string want;  // expansion, or the error text when `fails`
  // Defaults to false, so rows that expand successfully can leave it out.
  bool fails = false;
};

// There is no entry called "missing", which the templates use as an undefined variable. "pct"
// looks escaped already, to show that its percent sign is escaped again.
const std::map<std::string, Value>& Vars() {
  static const std::map<std::string, Value> vars = {
      {"node_id", std::string("_local")},
      {"metric", std::string("jvm,os")},
      {"var", std::string("value")},
      {"empty", std::string("")},
      {"pct", std::string("a%2F")},
      {"greek", std::string("\xCE\xB1\xCE\xB2\xCE\xB3")},  // αβγ
      {"list", List{"red", "green", "blue"}},
      {"empty_list", List{}},
      {"keys", Map{{"semi", ";"}, {"dot", "."}}},
  };
  return vars;
}

// Undefined and empty values differ: in {?var,missing,empty} the first kind vanishes and the
// second leaves "empty=". Maps keep the order they were given in, "semi" before "dot". A prefix of
// 0 gives the whole value, and {greek:2} takes two characters, which are four bytes.
TEST(ExpandTest, Expansions) {
  const std::vector<Case> cases = {
      // The client's request paths.
      {"/_nodes/{node_id}/stats", "/_nodes/_local/stats"},
      {"/_nodes/{node_id}/stats/{metric}", "/_nodes/_local/stats/jvm%2Cos"},
      {"/_nodes/stats", "/_nodes/stats"},
      // Missing variables, empty values and empty composites.
      {"/a{missing}/b", "/a/b"},
      {"{?missing,var}", "?var=value"},
      {"{?var,missing,empty}", "?var=value&empty="},
      {"{;var,empty}", ";var=value;empty"},
      {"{#empty}", ""},
      {"{/empty}", ""},
      {"{.empty}", ""},
      {"X{/empty_list}Y", "XY"},
      {"{?empty_list,var}", "?var=value"},
      // Escaping: "%" is always escaped, reserved characters only pass in + and #.
      {"{pct}", "a%252F"},
      {"{+pct}", "a%252F"},
      {"{#keys}", "#semi,;,dot,."},
      {"{keys}", "semi,%3B,dot,."},
      // Lists and maps, plain and exploded.
      {"{list}", "red,green,blue"},
      {"{/list*}", "/red/green/blue"},
      {"{?list}", "?list=red,green,blue"},
      {"{?list*}", "?list=red&list=green&list=blue"},
      {"{?keys*}", "?semi=%3B&dot=."},
      {"{;keys*}", ";semi=%3B;dot=."},
      // Prefixes count characters.
      {"{var:3}", "val"},
      {"{var:0}", "value"},
      {"{greek:2}", "%CE%B1%CE%B2"},
      {"{list:2}", "re,gr,bl"},
      // Literals.
      {"caf\xC3\xA9/{var}", "caf%C3%A9/value"},
      {"x%20y{var}", "x%20yvalue"},
      // Errors.
      {"a}{var}", "unexpected }", true},
      {"{var", "malformed template", true},
      {"{var}}", "malformed template", true},
      {"{var{x}", "malformed template", true},
      {"{var:1:2}", "multiple colons in same term", true},
      {"{with space}", "not a valid name: with space", true},
      {"{}", "not a valid name: ", true},
      {"{var:2*}", "both explode and prefix modifers on same term", true},
      {"{keys:1}", "cannot truncate a map expansion", true},
      {"{var:x}", "strconv.ParseInt: parsing \"x\": invalid syntax", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmpl);
    // Filled beforehand, so that a failing expansion which touches its output is noticed.
    std::string out = "unchanged";
    const Error err = ExpandValues(c.tmpl, Vars(), out);
    if (c.fails) {
      EXPECT_EQ(err.text(), c.want);
      EXPECT_EQ(out, "unchanged");
    } else {
      EXPECT_FALSE(err) << err.text();
      EXPECT_EQ(out, c.want);
    }
  }
}

TEST(ExpandTest, TextValues) {
  std::string out;
  ASSERT_FALSE(Expand("/_nodes/{node_id}/stats/{metric}/{index_metric}",
                      {{"node_id", "a,b"}, {"metric", "jvm"}, {"index_metric", "docs"}}, out));
  EXPECT_EQ(out, "/_nodes/a%2Cb/stats/jvm/docs");
  // No variables are passed, yet the name is refused: a bad name is an error even when there is no
  // value to look for.
  EXPECT_EQ(Expand("{a b}", {}, out).text(), "not a valid name: a b");
}

// The RFC 6570 conformance suite. Where this expander deliberately differs
// from the suite, the case is listed here with the result it gives and why.
struct Deviation {
  std::string want;
  const char* reason;
};

// Keyed by the suite's group name and the template.
const std::map<std::pair<std::string, std::string>, Deviation>& Deviations() {
  static const char* kPercent = "\"%\" in a value is always escaped, also by + and #";
  static const char* kEmptyFirst = "an expression that yields nothing drops its first character too";
  static const char* kPrefix = "a prefix length is any decimal number";
  static const char* kDots = "names may hold dots anywhere";
  static const std::string kReserved = "Additional Examples 6: Reserved Expansion";
  static const std::string kFailure = "Failure Tests";
  static const std::map<std::pair<std::string, std::string>, Deviation> d = {
      {{kReserved, "{+id}"}, {"admin%252F", kPercent}},
      {{kReserved, "{#id}"}, {"#admin%252F", kPercent}},
      {{kReserved, "{+list}"}, {"red%2525,%252Fgreen,blue%20", kPercent}},
      {{kReserved, "{#list}"}, {"#red%2525,%252Fgreen,blue%20", kPercent}},
      {{kReserved, "{+keys}"}, {"key1,val1%252F,key2,val2%252F", kPercent}},
      {{kReserved, "{#keys}"}, {"#key1,val1%252F,key2,val2%252F", kPercent}},
      {{"3.2.4 Fragment Expansion", "foo{#empty}"}, {"foo", kEmptyFirst}},
      {{"3.2.5 Label Expansion with Dot-Prefix", "X{.empty}"}, {"X", kEmptyFirst}},
      {{kFailure, "{var:0}"}, {"value", kPrefix}},
      {{kFailure, "{var:01}"}, {"v", kPrefix}},
      {{kFailure, "{var:10000}"}, {"value", kPrefix}},
      {{kFailure, "{x.}"}, {"", kDots}},
      {{kFailure, "{x..y}"}, {"", kDots}},
  };
  return d;
}

std::string Text(simdjson::dom::element e) {
  std::string_view s;
  EXPECT_EQ(e.get_string().get(s), simdjson::SUCCESS);
  // Copied, because the view points into memory owned by the parser.
  return std::string(s);
}

simdjson::dom::array Array(simdjson::dom::element e) {
  simdjson::dom::array a;
  EXPECT_EQ(e.get_array().get(a), simdjson::SUCCESS);
  return a;
}

simdjson::dom::object Object(simdjson::dom::element e) {
  simdjson::dom::object o;
  EXPECT_EQ(e.get_object().get(o), simdjson::SUCCESS);
  return o;
}

// Converts a variable of the suite. Numbers become their text, as templates work on text, and list
// items and map values have to be strings, or Text fails the test.
Value ToValue(simdjson::dom::element e) {
  switch (e.type()) {
    case simdjson::dom::element_type::STRING: return Text(e);
    case simdjson::dom::element_type::ARRAY: {
      List l;
      for (simdjson::dom::element item : Array(e)) l.push_back(Text(item));
      return l;
    }
    case simdjson::dom::element_type::OBJECT: {
      // Entries are appended in document order, which decides the order in the expansion.
      Map m;
      for (simdjson::dom::key_value_pair kv : Object(e)) m.emplace_back(std::string(kv.key), Text(kv.value));
      return m;
    }
    case simdjson::dom::element_type::INT64: return std::to_string(int64_t(e));
    case simdjson::dom::element_type::DOUBLE: return text::FormatFloat(double(e));
    default: ADD_FAILURE() << "unexpected variable type"; return std::string();
  }
}

TEST(ExpandTest, ConformanceSuite) {
  const auto dir = testing::FixturesDir();
  if (dir.empty()) GTEST_SKIP() << "../shared/fixtures is absent";
  int run = 0;
  std::set<std::pair<std::string, std::string>> deviations_seen;
  // Every file of the suite: the examples, the extended and the negative tests.
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "uritemplate")) {
    if (entry.path().extension() == ".json") files.push_back(entry.path().filename().string());
  }
  // The order of a directory listing is unspecified; sorting makes each run go through the files
  // alike.
  std::sort(files.begin(), files.end());
  // An exact count, so a missing file cannot quietly shrink the suite.
  ASSERT_EQ(files.size(), 4u);
  for (const std::string& file : files) {
    const std::string data = testing::ReadFile(dir / "uritemplate" / file);
    ASSERT_FALSE(data.empty()) << file;
    // Owns the parsed document. `root` and the elements below refer into it, so it has to live
    // until the file is done.
    simdjson::dom::parser parser;
    simdjson::dom::object root;
    ASSERT_EQ(parser.parse(data).get(root), simdjson::SUCCESS) << file;
    for (simdjson::dom::key_value_pair group : root) {
      std::map<std::string, Value> vars;
      for (simdjson::dom::key_value_pair v : Object(group.value["variables"])) {
        // A null variable is left out of the map, which makes it undefined for the expander.
        if (!v.value.is_null()) vars[std::string(v.key)] = ToValue(v.value);
      }
      for (simdjson::dom::element tc : Array(group.value["testcases"])) {
        // A test case is a pair: the template, then what is expected of it.
        const std::string tmpl = Text(tc.at(0));
        SCOPED_TRACE(std::string(file) + " " + std::string(group.key) + ": " + tmpl);
        std::string out;
        const Error err = ExpandValues(tmpl, vars, out);
        ++run;
        const std::pair<std::string, std::string> key(group.key, tmpl);
        // Looked up before the expected value is read, so a listed difference also replaces an
        // expected failure: {var:0} must succeed here.
        if (auto it = Deviations().find(key); it != Deviations().end()) {
          deviations_seen.insert(key);
          EXPECT_FALSE(err) << err.text();
          EXPECT_EQ(out, it->second.want) << it->second.reason;
          continue;
        }
        const simdjson::dom::element want = tc.at(1);
        // A boolean in place of a result means that the expansion has to fail.
        if (want.is_bool()) {
          EXPECT_TRUE(err) << "expanded to " << out;
          continue;
        }
        ASSERT_FALSE(err) << err.text();
        std::vector<std::string> accepted;
        if (want.is_string()) {
          accepted.push_back(Text(want));
        } else {
          // A list holds several results, any one of which is accepted.
          for (simdjson::dom::element w : Array(want)) accepted.push_back(Text(w));
        }
        EXPECT_NE(std::find(accepted.begin(), accepted.end(), out), accepted.end()) << "got " << out;
      }
    }
  }
  // Guards against a suite that parses but yields hardly any cases.
  EXPECT_GT(run, 200);
  // `deviations_seen` is a set, so a case that occurs twice counts once and the two sizes can be
  // compared.
  EXPECT_EQ(deviations_seen.size(), Deviations().size()) << "a listed deviation is not in the suite any more";
}

}  // namespace
}  // namespace lk::uritemplates
