// Decoding real streams written by Go's encoder, plan values, fields the
// record does not know, and records skipped on their own.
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

// A stream of one struct type {Query uint, Plan interface}, after `defs`, with
// a value of Query 9 holding `plan`, then one of Query 10 without a plan.
std::string PlanStream(const Bytes& plan, const std::string& defs = "") {
  return defs + StructDef(65, "QuerySample", {{"Query", 3}, {"Plan", 8}}) +
         Message(Bytes().Int(65).Uint(1).Uint(9).Uint(1).Add(plan).Uint(0)) +
         Message(Bytes().Int(65).Uint(1).Uint(10).Uint(0));
}

struct PlanCase {
  const char* what;
  Bytes plan;
  std::optional<std::string> want;  // the plan's JSON, or none
  std::string error;                // a part of the expected error
  bool text = false;                // the plan was a text
  bool fatal = false;               // the error ends the stream; else only the record is skipped
};

void ExpectPlan(const PlanCase& c, const std::string& defs = "") {
  SCOPED_TRACE(c.what);
  MemorySource src(PlanStream(c.plan, defs));
  SampleDecoder dec(src);
  QuerySample s;
  const Error err = dec.Decode(s);
  if (!c.error.empty()) {
    EXPECT_NE(err.text().find(c.error), std::string::npos) << err.text();
    if (c.fatal) {
      EXPECT_NE(err.code(), kErrRecordSkipped);
      return;
    }
    EXPECT_EQ(err.code(), kErrRecordSkipped);
    EXPECT_EQ(s.Query, 0u);
    EXPECT_FALSE(s.Plan);
    // The next record is read.
    ASSERT_FALSE(dec.Decode(s));
    EXPECT_EQ(s.Query, 10u);
    EXPECT_EQ(dec.skipped(), 1u);
    return;
  }
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(s.Query, 9u);
  EXPECT_EQ(s.Plan, c.want);
  EXPECT_EQ(s.PlanIsText, c.text);
}

TEST(SampleDecoderPlan, BasicValuesBecomeGoJson) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const PlanCase cases[] = {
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
       R"(gob: plan of type "map[string]interface {}": only basic types and slices of them decode)"},
      {"id not matching name", Iface("string", 2, Bytes().Int(1)), std::nullopt,
       R"(gob: type id 2 does not match interface type "string")"},
      {"malformed type definition inside", Bytes().Str("string").Int(-70), std::nullopt,
       "gob: malformed definition of type id 70", false, true},
      {"extra data in value", Iface("bool", 1, Bytes().Uint(1).Uint(1)), std::nullopt,
       "gob: extra data in interface value", false, true},
      {"length past message", Bytes().Str("bool").Int(1).Uint(50), std::nullopt, "exceeds the rest of the message",
       false, true},
  };
  for (const PlanCase& c : cases) ExpectPlan(c);
}

TEST(SampleDecoderPlan, SlicesOfBasicTypesBecomeGoJson) {
  // Slice types as Go's encoder defines them, under ids of the sender's choice.
  const std::string defs = SliceDef(80, 2, "[]int") + SliceDef(81, 3, "[]uint") + SliceDef(82, 4, "[]float64") +
                           SliceDef(83, 1, "[]bool") + SliceDef(84, 6, "[]string") + SliceDef(85, 7, "[]complex128") +
                           SliceDef(86, 5, "[][]uint8");
  const double inf = std::numeric_limits<double>::infinity();
  const PlanCase cases[] = {
      {"[]int", Iface("[]int", 80, Bytes().Uint(3).Int(1).Int(-2).Int(std::numeric_limits<int64_t>::max())),
       "[1,-2,9223372036854775807]"},
      {"[]int8", Iface("[]int8", 80, Bytes().Uint(2).Int(-128).Int(127)), "[-128,127]"},
      {"[]int8 out of range", Iface("[]int8", 80, Bytes().Uint(2).Int(1).Int(128)), std::nullopt,
       "gob: plan value out of range for int8"},
      {"[]uint", Iface("[]uint", 81, Bytes().Uint(2).Uint(0).Uint(~uint64_t{0})), "[0,18446744073709551615]"},
      {"[]uint16 out of range", Iface("[]uint16", 81, Bytes().Uint(1).Uint(65536)), std::nullopt,
       "gob: plan value out of range for uint16"},
      {"[]uintptr", Iface("[]uintptr", 81, Bytes().Uint(1).Uint(4096)), "[4096]"},
      {"[]float64", Iface("[]float64", 82, Bytes().Uint(3).Float(0.1).Float(1e21).Float(-0.0)), "[0.1,1e+21,-0]"},
      {"[]float64 with Inf", Iface("[]float64", 82, Bytes().Uint(2).Float(1).Float(inf)), std::nullopt,
       "gob: plan value +Inf has no JSON form"},
      {"[]float32", Iface("[]float32", 82, Bytes().Uint(2).Float(double(0.1f)).Float(1e-7)), "[0.1,1e-7]"},
      {"[]float32 overflow", Iface("[]float32", 82, Bytes().Uint(1).Float(1e39)), std::nullopt,
       "gob: plan value out of range for float32"},
      {"[]bool", Iface("[]bool", 83, Bytes().Uint(2).Uint(1).Uint(0)), "[true,false]"},
      {"[]string", Iface("[]string", 84, Bytes().Uint(2).Str("<a>").Str("")), R"(["\u003ca\u003e",""])"},
      {"[]string without elements", Iface("[]string", 84, Bytes().Uint(0)), "null"},
      {"[]complex128", Iface("[]complex128", 85, Bytes().Uint(1).Float(1).Float(2)), std::nullopt,
       "gob: plan of type []complex128 has no JSON form"},
      {"[]complex64 without elements", Iface("[]complex64", 85, Bytes().Uint(0)), "null"},
      {"[]int sent as a []string", Iface("[]int", 84, Bytes().Uint(1).Str("x")), std::nullopt,
       R"(gob: type id 84 does not match interface type "[]int")"},
      {"[]int sent as an int", Iface("[]int", 2, Bytes().Int(1)), std::nullopt,
       R"(gob: type id 2 does not match interface type "[]int")"},
      {"[]int of an undefined type", Iface("[]int", 99, Bytes().Uint(0)), std::nullopt,
       R"(gob: type id 99 does not match interface type "[]int")"},
      {"a slice gob does not register", Iface("[][]uint8", 86, Bytes().Uint(1).Str("x")), std::nullopt,
       R"(gob: plan of type "[][]uint8": only basic types and slices of them decode)"},
      {"count past the value", Iface("[]int", 80, Bytes().Uint(5).Int(1)), std::nullopt,
       "gob: count 5 exceeds the rest of the message", false, true},
      {"extra data after the elements", Iface("[]bool", 83, Bytes().Uint(1).Uint(1).Uint(1)), std::nullopt,
       "gob: extra data in interface value", false, true},
  };
  for (const PlanCase& c : cases) ExpectPlan(c, defs);
}

// Go's encoder sends the definition of a type it has not sent before inside
// the interface value: the message ends after the definition (and any types
// it needs follow as messages of their own), and the value, with the rest of
// the record, goes on in the next message.
TEST(SampleDecoderPlan, TypesDefinedInsideTheValueContinueInTheNextMessage) {
  const std::string def = StructDef(65, "QuerySample", {{"Query", 3}, {"Plan", 8}, {"Extra", 8}, {"Ts", 3}});
  const Bytes strings = Bytes().Uint(0).Uint(2).Str("a").Str("b");  // a []string value
  const Bytes ints = Bytes().Uint(0).Uint(1).Int(7);                // a []int value
  const std::string stream =
      def +
      // Query 1, Plan []string and the unknown field Extra []int, both sent first.
      Message(Bytes().Int(65).Uint(1).Uint(1).Uint(1).Str("[]string").Add(SliceType(66, 6, "[]string"))) +
      Message(Bytes().Int(66).Str(strings.str()).Uint(1).Str("[]int").Add(SliceType(67, 2, "[]int"))) +
      Message(Bytes().Int(67).Str(ints.str()).Uint(1).Uint(5).Uint(0)) +
      // Query 2: both types known now.
      Message(Bytes().Int(65).Uint(1).Uint(2).Uint(1).Str("[]int").Int(67).Str(ints.str()).Uint(0)) +
      // Query 3: a type Go does not register, with a struct type and the slice
      // of it that it needs: the record is skipped, the stream stays in step.
      Message(Bytes().Int(65).Uint(1).Uint(3).Uint(1).Str("main.Plan").Add(StructType(68, "Plan", {{"Steps", 69}}))) +
      SliceDef(69, 6, "[]string") +
      Message(Bytes().Int(68).Str(Bytes().Uint(1).Uint(1).Str("scan").Uint(0).str()).Uint(2).Uint(9).Uint(0)) +
      // Query 4 with a plan of that type, then one with the []string.
      Message(Bytes().Int(65).Uint(1).Uint(4).Uint(1).Str("main.Plan").Int(68).Str(Bytes().Uint(0).str()).Uint(0)) +
      Message(Bytes().Int(65).Uint(1).Uint(5).Uint(1).Str("[]string").Int(66).Str(strings.str()).Uint(0));
  MemorySource src(stream, 3);
  SampleDecoder dec(src);
  QuerySample s;
  Error err = dec.Decode(s);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(s.Query, 1u);
  EXPECT_EQ(s.Plan, R"(["a","b"])");
  EXPECT_FALSE(s.PlanIsText);
  EXPECT_EQ(s.Ts, 5u);
  err = dec.Decode(s);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(s.Query, 2u);
  EXPECT_EQ(s.Plan, "[7]");
  for (int i = 0; i < 2; ++i) {
    err = dec.Decode(s);
    EXPECT_EQ(err.code(), kErrRecordSkipped);
    EXPECT_EQ(err.text(), R"(gob: plan of type "main.Plan": only basic types and slices of them decode)");
  }
  err = dec.Decode(s);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(s.Query, 5u);
  EXPECT_EQ(s.Plan, R"(["a","b"])");
  EXPECT_EQ(dec.Decode(s).text(), "EOF");
  EXPECT_EQ(dec.skipped(), 2u);
}

// A record that is read whole but cannot be sent is skipped with its reason;
// the next one is read.
TEST(SampleDecoderSkip, DropsTheRecordAndReadsOn) {
  struct Case {
    const char* what;
    std::string stream;  // definitions and the record(s) to skip
    std::string error;
    bool plan = false;  // the stream defined the plan type []int as 66
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::string latency = StructDef(65, "QuerySample", {{"Query", 3}, {"Latency", 4}, {"Plan", 8}});
  const std::string counts = StructDef(65, "QuerySample", {{"Query", 3}, {"Ts", 3}, {"SampleWarnings", 3}});
  Bytes manyRules = Bytes().Int(65).Uint(2).Uint(kMaxElements + 1);
  for (uint64_t i = 0; i <= kMaxElements; ++i) manyRules.Uint(1).Str("r").Uint(0);
  Bytes manyEntries = Bytes().Int(65).Uint(3).Uint(kMaxElements + 1);
  for (uint64_t i = 0; i <= kMaxElements; ++i) manyEntries.Str("k").Str("");
  const std::string collections =
      StructDef(65, "QuerySample", {{"Query", 3}, {"FailedRules", 66}, {"Internal", 68}}) + SliceDef(66, 67) +
      StructDef(67, "RuleResult", {{"Id", 6}}) + MapDef(68, 6, 5);
  // A value message one byte over the limit, its type id taking two bytes.
  const std::string oversized =
      Bytes().Uint(kMaxMessageLength + 1).Int(65).Raw(std::string(kMaxMessageLength - 1, '\x01')).str();
  const Case cases[] = {
      {"Latency NaN", latency + Message(Bytes().Int(65).Uint(2).Float(nan).Uint(0)),
       "gob: QuerySample.Latency NaN has no JSON form"},
      {"Latency infinite", latency + Message(Bytes().Int(65).Uint(2).Float(-inf).Uint(0)),
       "gob: QuerySample.Latency -Inf has no JSON form"},
      // The refused Latency comes before a type sent inside the Plan; the
      // definition is still read, so the next record can use it.
      {"Latency NaN before a type sent inside the plan",
       latency + Message(Bytes().Int(65).Uint(2).Float(nan).Uint(1).Str("[]int").Add(SliceType(66, 2, "[]int"))) +
           Message(Bytes().Int(66).Str(Bytes().Uint(0).Uint(1).Int(3).str()).Uint(0)),
       "gob: QuerySample.Latency NaN has no JSON form", true},
      {"Ts beyond 32 bits", counts + Message(Bytes().Int(65).Uint(2).Uint(uint64_t{1} << 32).Uint(0)),
       "gob: value 4294967296 out of range for QuerySample.Ts"},
      {"SampleWarnings beyond 32 bits", counts + Message(Bytes().Int(65).Uint(3).Uint(~uint64_t{0}).Uint(0)),
       "gob: value 18446744073709551615 out of range for QuerySample.SampleWarnings"},
      {"FailedRules beyond the element bound", collections + Message(manyRules.Uint(0)),
       "gob: FailedRules of 4097 elements exceeds the limit of 4096"},
      {"Internal beyond the element bound", collections + Message(manyEntries.Uint(0)),
       "gob: Internal of 4097 entries exceeds the limit of 4096"},
      {"value message beyond the limit", latency + oversized,
       "gob: message of 1048577 bytes exceeds the limit of 1048576 bytes"},
      {"value beyond the limit after a type sent inside it",
       latency + Message(Bytes().Int(65).Uint(3).Str("[]int").Add(SliceType(66, 2, "[]int"))) + oversized,
       "gob: message of 1048577 bytes exceeds the limit of 1048576 bytes", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Then a record of Query 10 and, where the plan type came, a plan of it.
    Bytes next = Bytes().Int(65).Uint(1).Uint(10);
    if (c.plan) next.Uint(2).Str("[]int").Int(66).Str(Bytes().Uint(0).Uint(1).Int(4).str());
    MemorySource src(c.stream + Message(next.Uint(0)), 4096);
    SampleDecoder dec(src);
    QuerySample s;
    const Error err = dec.Decode(s);
    EXPECT_EQ(err.text(), c.error);
    EXPECT_EQ(err.code(), kErrRecordSkipped);
    EXPECT_EQ(s.Query, 0u);
    const Error again = dec.Decode(s);
    ASSERT_FALSE(again) << again.text();
    EXPECT_EQ(s.Query, 10u);
    if (c.plan) {
      EXPECT_EQ(s.Plan, "[4]");
    }
    EXPECT_EQ(dec.Decode(s).text(), "EOF");
    EXPECT_EQ(dec.skipped(), 1u);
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
