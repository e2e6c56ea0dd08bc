// Decoding real streams written by Go's encoder, plan values, and fields the
// record does not know.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "apiclient/records.h"
#include "core/json/writer.h"
#include "gob/sample_decoder.h"
#include "gob_builder.h"
#include "support/gob_stream.h"
#include "support/json_equal.h"
#include "support/testsupport.h"

namespace lk::gob {
namespace {

using apiclient::QuerySample;
using namespace gob::testing;

struct Fixture {
  std::string gob;
  std::string api_json;
};

std::optional<Fixture> LoadFixture() {
  const auto dir = lk::testing::FixturesDir() / "gob";
  if (lk::testing::FixturesDir().empty() || !std::filesystem::is_directory(dir)) return std::nullopt;
  return Fixture{lk::testing::ReadFile(dir / "samples-mixed.gob"), lk::testing::ReadFile(dir / "samples-mixed.api.json")};
}

// The sender's empty-text rule, which the API body of the fixture reflects:
// an empty or "/**/" text goes as none, with a reason.
void ApplyEmptyTextRule(QuerySample& s) {
  if (!s.Text.empty() && s.Text != "/**/") return;
  s.Text.clear();
  if (s.TextEmptyReason.empty()) s.TextEmptyReason = "text-empty";
  s.Truncated = false;
}

TEST(SampleDecoderFixture, DecodesGoStreamIntoTheApiBody) {
  const auto fx = LoadFixture();
  if (!fx) GTEST_SKIP() << "../shared/fixtures/gob is absent";
  MemorySource src(fx->gob, 7);  // reads that split every message
  SampleDecoder dec(src);
  std::vector<QuerySample> samples;
  json::Writer w;
  w.BeginArray();
  for (;;) {
    QuerySample s;
    const Error err = dec.Decode(s);
    if (err) {
      ASSERT_EQ(err.text(), "EOF");
      break;
    }
    samples.push_back(s);
    ApplyEmptyTextRule(s);
    apiclient::WriteJSON(w, s);
  }
  w.EndArray();
  ASSERT_FALSE(w.error()) << w.error().text();
  ASSERT_EQ(samples.size(), 4u);
  // Sent but never written to the API.
  EXPECT_EQ(samples[2].Internal, (std::map<std::string, std::string>{{"k", "v"}}));
  EXPECT_EQ(samples[2].Text, "/**/");

  EXPECT_EQ(lk::testing::JsonDiff(w.str(), fx->api_json), "") << w.str();
}

// Message boundaries of a stream and whether each message holds a value.
std::vector<std::pair<size_t, bool>> Messages(const std::string& s) {
  std::vector<std::pair<size_t, bool>> out;
  size_t end = 0;
  for (const auto& m : lk::testing::GobMessages(s)) out.emplace_back(end += m.bytes.size(), !m.definition);
  return out;
}

TEST(SampleDecoderFixture, EveryTruncationEndsWithEofOrUnexpectedEof) {
  const auto fx = LoadFixture();
  if (!fx) GTEST_SKIP() << "../shared/fixtures/gob is absent";
  const auto messages = Messages(fx->gob);
  ASSERT_EQ(messages.back().first, fx->gob.size());
  for (size_t cut = 0; cut < fx->gob.size(); ++cut) {
    bool boundary = cut == 0;
    size_t values = 0;
    for (const auto& [end, value] : messages) {
      if (end == cut) boundary = true;
      if (end <= cut && value) ++values;
    }
    MemorySource src(fx->gob.substr(0, cut), 1);
    SampleDecoder dec(src);
    QuerySample s;
    size_t decoded = 0;
    Error err;
    while (!(err = dec.Decode(s))) ++decoded;
    EXPECT_EQ(err.text(), boundary ? "EOF" : "unexpected EOF") << "cut at " << cut;
    EXPECT_EQ(decoded, values) << "cut at " << cut;
  }
}

// A stream of one struct type {Query uint, Plan interface} and one value.
std::string PlanStream(const Bytes& plan) {
  return StructDef(65, "QuerySample", {{"Query", 3}, {"Plan", 8}}) +
         Message(Bytes().Int(65).Uint(1).Uint(9).Uint(1).Add(plan).Uint(0));
}

TEST(SampleDecoderPlan, BasicValuesBecomeGoJson) {
  struct Case {
    const char* what;
    Bytes plan;
    std::optional<std::string> want;  // the plan's JSON, or none
    std::string error;                // a part of the expected error
    bool text = false;                // the plan was a text
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"string with html and bad utf-8", Iface("string", 6, Bytes().Str("<a&b> \xff")),
       R"("\u003ca\u0026b\u003e \ufffd")", "", true},
      {"plan as json text", Iface("string", 6, Bytes().Str(R"({"plan":"scan"})")), R"("{\"plan\":\"scan\"}")", "",
       true},
      {"negative int", Iface("int", 2, Bytes().Int(-5)), "-5"},
      {"smallest int64", Iface("int64", 2, Bytes().Int(std::numeric_limits<int64_t>::min())), "-9223372036854775808"},
      {"int8 out of range", Iface("int8", 2, Bytes().Int(200)), std::nullopt, "out of range for int8"},
      {"largest uint64", Iface("uint64", 3, Bytes().Uint(~uint64_t{0})), "18446744073709551615"},
      {"uint8 out of range", Iface("uint8", 3, Bytes().Uint(256)), std::nullopt, "out of range for uint8"},
      {"float64", Iface("float64", 4, Bytes().Float(0.1)), "0.1"},
      {"float64 integral", Iface("float64", 4, Bytes().Float(100)), "100"},
      {"float64 large", Iface("float64", 4, Bytes().Float(1e21)), "1e+21"},
      {"float64 small", Iface("float64", 4, Bytes().Float(1e-7)), "1e-7"},
      {"float32 shortest", Iface("float32", 4, Bytes().Float(double(0.1f))), "0.1"},
      {"float32 overflow", Iface("float32", 4, Bytes().Float(1e39)), std::nullopt, "out of range for float32"},
      {"float NaN", Iface("float64", 4, Bytes().Float(nan)), std::nullopt, "gob: plan value NaN has no JSON form"},
      {"bool", Iface("bool", 1, Bytes().Uint(1)), "true"},
      {"bytes as base64", Iface("[]uint8", 5, Bytes().Str("hi?")), R"("aGk/")"},
      {"complex", Iface("complex128", 7, Bytes().Float(1).Float(2)), std::nullopt,
       "gob: plan of type complex128 has no JSON form"},
      {"nil interface", Bytes().Str(""), std::nullopt},
      {"non-basic type", Iface("map[string]interface {}", 70, Bytes().Uint(0)), std::nullopt,
       R"(gob: plan of type "map[string]interface {}": only basic types decode)"},
      {"id not matching name", Iface("string", 2, Bytes().Int(1)), std::nullopt,
       R"(gob: type id 2 does not match interface type "string")"},
      {"type definition inside", Bytes().Str("string").Int(-70), std::nullopt,
       "gob: type definitions inside interface values are not supported"},
      {"extra data in value", Iface("bool", 1, Bytes().Uint(1).Uint(1)), std::nullopt,
       "gob: extra data in interface value"},
      {"length past message", Bytes().Str("bool").Int(1).Uint(50), std::nullopt, "exceeds the rest of the message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySource src(PlanStream(c.plan));
    SampleDecoder dec(src);
    QuerySample s;
    const Error err = dec.Decode(s);
    if (!c.error.empty()) {
      EXPECT_NE(err.text().find(c.error), std::string::npos) << err.text();
      continue;
    }
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(s.Query, 9u);
    EXPECT_EQ(s.Plan, c.want);
    EXPECT_EQ(s.PlanIsText, c.text);
  }
}

TEST(SampleDecoderFields, SkipsFieldsTheRecordDoesNotKnow) {
  // Unknown fields of every kind around the known ones, in two messages.
  const std::string types =
      StructDef(65, "QuerySample",
                {{"Query", 3}, {"Cx", 7}, {"F", 4}, {"B", 5}, {"Arr", 66}, {"M", 67}, {"Nested", 68}, {"I", 8},
                 {"When", 70}, {"Ts", 3}, {"ExplainError", 71}, {"FailedRules", 72}, {"Internal", 74},
                 {"Text", 5}, {"Latency", 4}, {"Truncated", 1}}) +
      ArrayDef(66, 2, 2) + MapDef(67, 6, 69) + StructDef(68, "Inner", {{"A", 2}, {"L", 69}}) + SliceDef(69, 6) +
      EncoderDef(70, "time.Time") + StructDef(71, "ExplainError", {{"Code", 2}, {"Extra", 68}, {"Message", 6}}) +
      SliceDef(72, 73) + StructDef(73, "", {{"Id", 6}, {"Extra", 4}, {"Message", 6}}) + MapDef(74, 6, 5);
  const Bytes inner = Bytes().Uint(1).Int(-3).Uint(1).Uint(2).Str("x").Str("y").Uint(0);  // Inner{-3, [x y]}
  const Bytes value = Bytes()
                          .Int(65)
                          .Uint(1).Uint(77)                                  // Query
                          .Uint(1).Float(1).Float(-2)                        // Cx
                          .Uint(1).Float(2.5)                                // F
                          .Uint(1).Str("raw")                                // B
                          .Uint(1).Uint(2).Int(1).Int(2)                     // Arr
                          .Uint(1).Uint(1).Str("k").Uint(1).Str("v")         // M
                          .Uint(1).Add(inner)                                // Nested
                          .Uint(1).Str("main.Inner").Int(68).Str(inner.str())  // I, a defined struct type
                          .Uint(1).Str("\x01\x02\x03")                       // When
                          .Uint(1).Uint(1700000000)                          // Ts
                          .Uint(1).Uint(1).Int(-4).Uint(1).Add(inner).Uint(1).Str("bad").Uint(0)  // ExplainError
                          .Uint(1).Uint(1).Uint(1).Str("r1").Uint(1).Float(3).Uint(1).Str("m").Uint(0)  // FailedRules
                          .Uint(1).Uint(2).Str("a").Str("1").Str("b").Str("")  // Internal
                          .Uint(1).Str("q")                                  // Text
                          .Uint(1).Float(0.25)                               // Latency
                          .Uint(1).Uint(1)                                   // Truncated
                          .Uint(0);
  MemorySource src(types + Message(value) + Message(Bytes().Int(65).Uint(10).Uint(42).Uint(0)));
  SampleDecoder dec(src);
  QuerySample s;
  const Error err = dec.Decode(s);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(s.Query, 77u);
  EXPECT_EQ(s.Ts, 1700000000u);
  ASSERT_TRUE(s.Explain);
  EXPECT_EQ(s.Explain->Code, -4);
  EXPECT_EQ(s.Explain->Message, "bad");
  ASSERT_TRUE(s.FailedRules);
  ASSERT_EQ(s.FailedRules->size(), 1u);
  EXPECT_EQ((*s.FailedRules)[0]->Id, "r1");
  EXPECT_EQ((*s.FailedRules)[0]->Message, "m");
  EXPECT_EQ(s.Internal, (std::map<std::string, std::string>{{"a", "1"}, {"b", ""}}));
  EXPECT_EQ(s.Text, "q");
  EXPECT_EQ(s.Latency, 0.25);
  EXPECT_TRUE(s.Truncated);
  EXPECT_FALSE(s.Plan);

  // Types stay known for the next message; the record starts afresh.
  ASSERT_FALSE(dec.Decode(s));
  EXPECT_EQ(s.Ts, 42u);
  EXPECT_EQ(s.Query, 0u);
  EXPECT_FALSE(s.Explain);
  EXPECT_EQ(dec.Decode(s).text(), "EOF");
}

}  // namespace
}  // namespace lk::gob
