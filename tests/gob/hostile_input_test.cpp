// Corrupt and hostile streams end with an error, never a crash, a hang or an
// unbounded allocation.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "apiclient/records.h"
#include "gob/sample_decoder.h"
#include "gob_builder.h"

namespace lk::gob {
namespace {

using apiclient::QuerySample;
using namespace gob::testing;

// {Query uint, Ts uint} and a value message over it.
const std::string kSmallDef = StructDef(65, "QuerySample", {{"Query", 3}, {"Ts", 3}});
// Adds the type id in front and the 0 that ends the struct, so callers pass only pairs of field
// delta and value. Empty fields give a valid record with nothing set.
std::string Value(const Bytes& fields) { return Message(Bytes().Int(65).Add(fields).Uint(0)); }

// A struct type {Query uint, Extra <type>} and a value whose Extra is `extra`.
std::string WithExtra(int64_t type, const Bytes& extra) {
  // Query is there so that the sent struct shares a field with QuerySample; without one the
  // decoder would refuse the type before it got to Extra. The bytes after the id are delta 1,
  // Query 1, delta 1, then `extra` and the closing 0.
  return StructDef(65, "QuerySample", {{"Query", 3}, {"Extra", type}}) +
         Message(Bytes().Int(65).Uint(1).Uint(1).Uint(1).Add(extra).Uint(0));
}

// Each definition has an id of its own, from 65 up, and a built-in element type, so only their
// number can be at fault: 257 of them use the ids 65 to 321 and pass the limit of 256.
std::string ManySliceDefs(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += SliceDef(65 + static_cast<int64_t>(i), 6);
  return s;
}

// Each message stays far below the message limit; it is the sum that counts. Four names make
// 240000 bytes, still within 262144, and the fifth brings them to 300000.
std::string LongNamedDefs(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += StructDef(65 + static_cast<int64_t>(i), std::string(60000, 'n'), {{"A", 2}});
  return s;
}

// struct 66 {Next []66} nested `levels` deep as an unknown field.
std::string DeepStructs(int levels) {
  // Two levels give 01 01 01 01 00 00 00: a delta and a count for each level, then the ends of
  // three structs.
  Bytes v;
  for (int i = 0; i < levels; ++i) v.Uint(1).Uint(1);  // field Next, one element
  v.Uint(0);
  // The innermost struct was ended above; these zeros end the structs around it, one for each
  // level. WithExtra adds the end of the record itself.
  for (int i = 0; i < levels; ++i) v.Uint(0);
  return StructDef(66, "Node", {{"Next", 67}}) + SliceDef(67, 66) + WithExtra(66, v);
}

// A slice type whose elements are itself, nested `levels` deep.
std::string DeepSlices(int levels) {
  // Each level is a single byte, the count 1, and the innermost slice has the count 0. So 100000
  // levels fit easily into one message, and the depth limit has to stop them, not the message
  // limit. Recursion without such a limit could exhaust the stack.
  Bytes v;
  for (int i = 0; i < levels; ++i) v.Uint(1);
  v.Uint(0);
  // Type 66 names itself as its element. The definition alone is accepted; the expected error
  // comes from the nesting of the value.
  return SliceDef(66, 66) + WithExtra(66, v);
}

// Feeds each stream to a fresh decoder and checks both the error text and that the error is final:
// a further Decode must repeat it. This sets these cases apart from records that are merely
// skipped, after which decoding goes on.
TEST(SampleDecoderHostile, EndsWithAnError) {
  struct Case {
    const char* what;
    std::string stream;
    std::string error;  // the expected text; a part of it when not starting with "gob: "
  };
  // 2^62 is the 4611686018427387904 in the expected texts. A count is held against the bytes left
  // in the message, so one this large must fail before any memory is reserved for it.
  const uint64_t kHuge = uint64_t{1} << 62;
  // The rows run from message framing through type definitions and the matching of known fields to
  // values and interfaces. A first byte of 128 or more announces 256 minus itself as the number of
  // bytes: fe promises two, and f7 promises nine, more than a uint64 holds. An oversized
  // definition fails without its body, while an oversized value is read through, so a cut one ends
  // in "unexpected EOF". substr(1) removes the one-byte length of a short message to leave its
  // body. A type sent inside an interface ends its message, and the value is expected in the next
  // one.
  const Case cases[] = {
      {"empty stream", "", "EOF"},
      {"cut in the length", "\xfe\x01", "unexpected EOF"},
      {"cut in the body", "\x05\x01", "unexpected EOF"},
      {"cut after type definitions", kSmallDef + "\x09", "unexpected EOF"},
      {"type definition beyond the limit", Bytes().Uint(kMaxMessageLength + 1).Int(-65).Raw("x").str(),
       "gob: message of 1048577 bytes exceeds the limit of 1048576 bytes"},
      {"value beyond the limit cut short", Bytes().Uint(kMaxMessageLength + 1).Raw("x").str(), "unexpected EOF"},
      {"value beyond the limit of type id 0", Bytes().Uint(kMaxMessageLength + 1).Int(0).str(),
       "gob: invalid type id 0"},
      {"length no encoder writes", Bytes().Uint(kInvalidMessageLength).Int(65).str(), "gob: invalid message length"},
      {"64-bit length", Bytes().Uint(~uint64_t{0}).str(), "gob: invalid message length"},
      {"length of nine bytes", "\xf7\x01\x02\x03\x04\x05\x06\x07\x08\x09", "gob: invalid message length"},
      {"empty message", std::string(1, '\0'), "gob: empty message"},
      {"type id 0", Message(Bytes().Int(0).Uint(0)), "gob: invalid type id 0"},
      {"smallest type id", Message(Bytes().Int(std::numeric_limits<int64_t>::min())), "gob: invalid type id"},
      {"unknown type id", Message(Bytes().Int(70).Uint(0)), "gob: unknown type id 70"},
      {"reserved type id", SliceDef(3, 6), "gob: type id 3 is reserved"},
      {"redefined type", kSmallDef + kSmallDef, "gob: type id 65 redefined"},
      {"definition without a kind", Message(Bytes().Int(-65).Uint(0)), "gob: malformed definition of type id 65"},
      {"definition of two kinds",
       Message(Bytes().Int(-65).Uint(2).Uint(2).Int(6).Uint(0).Uint(1).Uint(1).Uint(2).Int(65).Uint(0).Uint(0).Uint(0)),
       "gob: malformed definition of type id 65"},
      {"slice without element", Message(Bytes().Int(-65).Uint(2).Uint(1).Uint(2).Int(65).Uint(0).Uint(0).Uint(0)),
       "gob: malformed definition of type id 65"},
      {"negative element id", SliceDef(65, -6), "gob: invalid type id -6 in a type definition"},
      {"unknown wireType field", Message(Bytes().Int(-65).Uint(9).Uint(0)), "gob: field number out of range"},
      {"extra data after a definition", Message(Bytes().Raw(SliceDef(65, 6).substr(1)).Uint(0)),
       "gob: extra data after a type definition"},
      {"too many type definitions", ManySliceDefs(kMaxTypes + 1), "gob: more than 256 type definitions"},
      {"type definition bytes", LongNamedDefs(5), "gob: type definitions exceed 262144 bytes"},
      {"field count past the message", Message(Bytes().Int(-65).Uint(3).Uint(2).Uint(kHuge)),
       "gob: count 4611686018427387904 exceeds the rest of the message"},
      {"value not a struct", Message(Bytes().Int(6).Uint(0).Str("x")), "gob: type mismatch: string sent for QuerySample"},
      {"no field in common", StructDef(65, "Other", {{"Foo", 3}}) + Value(Bytes().Uint(1).Uint(1)),
       "gob: type mismatch: no field of the sent struct matches QuerySample"},
      {"known field of another type", StructDef(65, "QuerySample", {{"Ts", 6}}) + Value(Bytes()),
       "gob: type mismatch for QuerySample.Ts: string sent"},
      {"signedness of a known field", StructDef(65, "QuerySample", {{"Query", 2}}) + Value(Bytes()),
       "gob: type mismatch for QuerySample.Query: int sent"},
      {"ExplainError not a struct", StructDef(65, "QuerySample", {{"ExplainError", 3}}) + Value(Bytes()),
       "gob: type mismatch: uint sent for ExplainError"},
      {"FailedRules of ints", StructDef(65, "QuerySample", {{"FailedRules", 66}}) + SliceDef(66, 2) + Value(Bytes()),
       "gob: type mismatch: int sent for RuleResult"},
      {"Internal of strings", StructDef(65, "QuerySample", {{"Internal", 66}}) + MapDef(66, 6, 6) + Value(Bytes()),
       "gob: type mismatch for QuerySample.Internal: map sent"},
      {"a peer's type name is quoted in the error",
       StructDef(65, "QuerySample", {{"Text", 66}}) + StructDef(66, "evil\n2026/01/01 [FATAL] forged", {{"A", 2}}) +
           Value(Bytes()),
       "gob: type mismatch for QuerySample.Text: \"evil\\n2026/01/01 [FATAL] forged\" sent"},
      {"known field of an undefined type", StructDef(65, "QuerySample", {{"Text", 90}}) + Value(Bytes()),
       "gob: unknown type id 90"},
      {"unknown field of an undefined type", WithExtra(90, Bytes().Uint(1)), "gob: unknown type id 90"},
      {"field number past the struct", kSmallDef + Value(Bytes().Uint(5).Uint(1)), "gob: field number out of range"},
      {"huge field delta", kSmallDef + Value(Bytes().Uint(~uint64_t{0}).Uint(1)), "gob: field number out of range"},
      {"integer of nine bytes", kSmallDef + Value(Bytes().Uint(1).Raw("\xf7")), "gob: invalid unsigned integer"},
      {"integer past the message", kSmallDef + Message(Bytes().Int(65).Uint(1).Raw("\xf8\x01")),
       "gob: value runs past the end of its message"},
      {"string past the message", StructDef(65, "QuerySample", {{"User", 6}}) + Message(Bytes().Int(65).Uint(1).Uint(100).Raw("abc")),
       "gob: count 100 exceeds the rest of the message"},
      {"slice count past the message", SliceDef(66, 6) + WithExtra(66, Bytes().Uint(kHuge)),
       "gob: count 4611686018427387904 exceeds the rest of the message"},
      {"slice count of -1", SliceDef(66, 6) + WithExtra(66, Bytes().Uint(~uint64_t{0})),
       "gob: count 18446744073709551615 exceeds the rest of the message"},
      {"map count past the message",
       StructDef(65, "QuerySample", {{"Internal", 66}}) + MapDef(66, 6, 5) + Value(Bytes().Uint(1).Uint(3).Str("k").Str("v")),
       "gob: count 3 exceeds the rest of the message"},
      {"deeply nested structs", DeepStructs(40), "gob: values nested deeper than 32 levels"},
      {"self-referential slice", DeepSlices(100000), "gob: values nested deeper than 32 levels"},
      {"malformed type definition inside an interface", WithExtra(8, Bytes().Str("T").Int(-70)),
       "gob: malformed definition of type id 70"},
      {"reserved type id inside an interface", WithExtra(8, Bytes().Str("T").Add(SliceType(3, 6))),
       "gob: type id 3 is reserved"},
      {"type redefined inside an interface", WithExtra(8, Bytes().Str("[]int").Add(SliceType(65, 2))),
       "gob: type id 65 redefined"},
      {"stream ends after a type sent inside an interface",
       StructDef(65, "QuerySample", {{"Query", 3}, {"Extra", 8}}) +
           Message(Bytes().Int(65).Uint(2).Str("[]int").Add(SliceType(66, 2))),
       "unexpected EOF"},
      {"type sent inside an interface, then not a value",
       StructDef(65, "QuerySample", {{"Query", 3}, {"Extra", 8}}) +
           Message(Bytes().Int(65).Uint(2).Str("[]int").Add(SliceType(66, 2))) + Message(Bytes().Int(0)),
       "gob: invalid type id 0 in an interface value"},
      {"extra data after the value", kSmallDef + Message(Bytes().Int(65).Uint(0).Uint(0)),
       "gob: extra data after the value"},
      // A record that cannot be kept does not hide a corrupt one behind it.
      {"Latency NaN, then corrupt",
       StructDef(65, "QuerySample", {{"Latency", 4}}) +
           Value(Bytes().Uint(1).Float(std::numeric_limits<double>::quiet_NaN()).Uint(1)),
       "gob: field number out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySource src(c.stream);
    SampleDecoder dec(src);
    QuerySample s;
    Error err;
    // Stops at the first error. The bound of three calls makes a stream that keeps decoding fail
    // the assertion below instead of running on.
    for (int i = 0; i < 3 && !err; ++i) err = dec.Decode(s);
    ASSERT_TRUE(err);
    // rfind from position 0 matches only a prefix. Texts of the decoder's own and the two EOF
    // forms are compared whole, so an error with the wrong number or name in it does not pass.
    if (c.error.rfind("gob: ", 0) == 0 || c.error.ends_with("EOF")) {
      EXPECT_EQ(err.text(), c.error);
    } else {
      EXPECT_NE(err.text().find(c.error), std::string::npos) << err.text();
    }
    // The decoder stays failed.
    EXPECT_EQ(dec.Decode(s).text(), err.text());
  }
}

// Breaks in the middle of a message: the first read hands out one byte that announces a body of
// five, which makes the decoder read again, and later reads fail. It does not look at n, so the
// caller must ask for at least one byte.
class FailingSource : public Source {
 public:
  Error Read(char* buf, size_t n, size_t& got) override {
    if (!sent_) {
      sent_ = true;
      buf[0] = 0x05;  // a message starts, then the link breaks
      got = 1;
      return {};
    }
    // The count is set on failure too, so the caller never sees the 1 of the earlier read.
    got = 0;
    return Error("read unix: connection reset by peer");
  }

 private:
  bool sent_ = false;
};

// The message is incomplete when the source fails, yet the decoder must report the source's own
// text and not "unexpected EOF", which is kept for streams that end without an error. A second
// Decode gives the same text.
TEST(SampleDecoderHostile, PassesTheSourceErrorOn) {
  FailingSource src;
  SampleDecoder dec(src);
  QuerySample s;
  EXPECT_EQ(dec.Decode(s).text(), "read unix: connection reset by peer");
  EXPECT_EQ(dec.Decode(s).text(), "read unix: connection reset by peer");
}

}  // namespace
}  // namespace lk::gob
