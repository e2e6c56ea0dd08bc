/*
 * Turns a gob struct value into an API record by matching sent field names to tables of known
 * names. Targets works out which record slot each sent field fills, with Compatible checking the
 * wire types, and keeps the result for later values of that type. The Read methods then walk the
 * field deltas, storing known fields and skipping the rest. Malformed input fails the cursor and
 * stops the reading; a value that cannot be kept is refused and reading goes on, so the stream
 * stays in step.
 */
#include "gob/record_reader.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/text.h"
#include "gob/plan.h"
#include "gob/sample_decoder.h"

namespace lk::gob::detail {
namespace {

// What a record field accepts from the wire.
enum Want : uint8_t {
  kWantUint, kWantUint32, kWantInt, kWantFloat, kWantBool, kWantString, kWantBytes,
  kWantInterface, kWantRules, kWantExplain, kWantInternal,
};

struct Known {
  std::string_view name;
  Want want;
};

// A record's fields by wire name; the index is the field's slot.
constexpr Known kSampleFields[] = {
    {"Query", kWantUint},          {"Database", kWantString},      {"User", kWantString},
    {"Origin", kWantString},       {"ApplicationName", kWantString}, {"Host", kWantUint},
    {"Ts", kWantUint32},           {"Latency", kWantFloat},        {"Text", kWantBytes},
    {"Truncated", kWantBool},      {"SampleError", kWantString},   {"SampleWarnings", kWantUint32},
    {"Plan", kWantInterface},      {"FailedRules", kWantRules},    {"ExplainError", kWantExplain},
    {"ConnectionId", kWantString}, {"Internal", kWantInternal},    {"TextEmptyReason", kWantString},
};
// Must keep the order of kSampleFields, since Targets stores the table index and ReadSample
// switches on these names: "Host" is entry 5 and kHost is 5.
enum SampleSlot : int8_t {
  kQuery, kDatabase, kUser, kOrigin, kApplicationName, kHost, kTs, kLatency, kText, kTruncated,
  kSampleError, kSampleWarnings, kPlan, kFailedRules, kExplainError, kConnectionId, kInternal, kTextEmptyReason,
};
// ReadRule and ReadExplain switch on the bare index into these tables, so reordering entries means
// renumbering their cases.
constexpr Known kRuleFields[] = {{"Id", kWantString}, {"Message", kWantString}};
constexpr Known kExplainFields[] = {{"Code", kWantInt}, {"CodeStr", kWantString}, {"Message", kWantString}};

std::span<const Known> FieldsOf(RecordReader::Record r) {
  switch (r) {
    case RecordReader::kSample: return kSampleFields;
    case RecordReader::kRule: return kRuleFields;
    case RecordReader::kExplain: return kExplainFields;
  }
  return {};
}

std::string_view NameOf(RecordReader::Record r) {
  switch (r) {
    case RecordReader::kSample: return "QuerySample";
    case RecordReader::kRule: return "RuleResult";
    case RecordReader::kExplain: return "ExplainError";
  }
  return {};
}

// Copies out of the message, whose buffer is reused. Serves the []byte field Text too, as bytes
// travel like strings.
std::string Str(Cursor& c) { return std::string(c.String()); }

// Gob sends unsigned integers without a width, so the limit is checked on each value. 4294967296
// is refused rather than cut to 0; its bytes are already read, so the next field can follow.
uint32_t Uint32(Cursor& c, std::string_view field) {
  const uint64_t v = c.Uint();
  if (v > std::numeric_limits<uint32_t>::max()) {
    c.Refuse(Error(fmt::format("gob: value {} out of range for QuerySample.{}", v, field)));
    return 0;
  }
  return static_cast<uint32_t>(v);
}

// A float the API can receive: NaN and the infinities have no JSON form and
// would fail the whole batch of samples it is posted with.
double JSONFloat(Cursor& c, std::string_view field) {
  const double v = c.Float();
  if (!std::isfinite(v)) {
    c.Refuse(Error(fmt::format("gob: QuerySample.{} {} has no JSON form", field, text::FormatFloat(v))));
    return 0;
  }
  return v;
}

}  // namespace

// False with the cursor still good is a plain mismatch, which Targets words as an error; false
// with a failed cursor means the cause is already recorded. The calls back into Targets end one
// level down, because the rule and explain tables hold basic kinds.
bool RecordReader::Compatible(Cursor& c, int want, int64_t id) {
  const WireType* t = types_.Find(id);
  if (!t) {
    c.Fail(Error(fmt::format("gob: unknown type id {}", id)));
    return false;
  }
  switch (want) {
    case kWantUint:
    case kWantUint32: return t->kind == Kind::Uint;
    case kWantInt: return t->kind == Kind::Int;
    case kWantFloat: return t->kind == Kind::Float;
    case kWantBool: return t->kind == Kind::Bool;
    case kWantString: return t->kind == Kind::String;
    case kWantBytes: return t->kind == Kind::Bytes;
    case kWantInterface: return t->kind == Kind::Interface;
    case kWantRules:
      // Pointers are flattened: []*RuleResult travels as a slice of structs.
      return t->kind == Kind::Slice && Targets(c, kRule, t->elem) != nullptr;
    case kWantExplain: return Targets(c, kExplain, id) != nullptr;
    case kWantInternal: {
      if (t->kind != Kind::Map) return false;
      const WireType* k = types_.Find(t->key);
      const WireType* e = types_.Find(t->elem);
      return k && e && k->kind == Kind::String && e->kind == Kind::Bytes;
    }
  }
  return false;
}

// The result has one entry per sent field, in wire order: a sent struct {Text, Foo, Query} gives
// {8, -1, 0} for a sample.
const std::vector<int8_t>* RecordReader::Targets(Cursor& c, Record r, int64_t id) {
  if (!c.ok()) return nullptr;
  const auto key = std::make_pair(r, id);
  if (const auto it = targets_.find(key); it != targets_.end()) return &it->second;
  const WireType* t = types_.Find(id);
  if (!t) {
    c.Fail(Error(fmt::format("gob: unknown type id {}", id)));
    return nullptr;
  }
  if (t->kind != Kind::Struct) {
    c.Fail(Error(fmt::format("gob: type mismatch: {} sent for {}", Describe(*t), NameOf(r))));
    return nullptr;
  }
  const std::span<const Known> known = FieldsOf(r);
  std::vector<int8_t> slots(t->fields.size(), -1);
  bool matched = false;
  for (size_t i = 0; i < t->fields.size(); ++i) {
    const Field& f = t->fields[i];
    for (size_t k = 0; k < known.size(); ++k) {
      if (known[k].name != f.name) continue;
      if (!Compatible(c, known[k].want, f.type)) {
        // With the cursor still good, Compatible has found f.type in the table, so the Find below
        // cannot give nullptr.
        if (c.ok()) {
          c.Fail(Error(fmt::format("gob: type mismatch for {}.{}: {} sent", NameOf(r), f.name,
                                   Describe(*types_.Find(f.type)))));
        }
        return nullptr;
      }
      slots[i] = static_cast<int8_t>(k);
      matched = true;
    }
  }
  // A struct sharing no name with the record, an empty one included, is an error rather than a
  // record of defaults.
  if (!matched) {
    c.Fail(Error(fmt::format("gob: type mismatch: no field of the sent struct matches {}", NameOf(r))));
    return nullptr;
  }
  return &targets_.emplace(key, std::move(slots)).first->second;
}

// Gob leaves out zero-valued fields, so members not sent keep what they held; Decode empties `out`
// beforehand for that reason. With a failed cursor Targets gives nullptr and nothing is read.
void RecordReader::ReadSample(Cursor& c, int64_t id, apiclient::QuerySample& out) {
  const std::vector<int8_t>* slots = Targets(c, kSample, id);
  if (!slots) return;
  const WireType& t = *types_.Find(id);
  int64_t f = -1;
  while (NextField(c, f, slots->size())) {
    const int64_t type = t.fields[f].type;
    switch ((*slots)[f]) {
      case kQuery: out.Query = c.Uint(); break;
      case kDatabase: out.Database = Str(c); break;
      case kUser: out.User = Str(c); break;
      case kOrigin: out.Origin = Str(c); break;
      case kApplicationName: out.ApplicationName = Str(c); break;
      case kHost: out.Host = c.Uint(); break;
      case kTs: out.Ts = Uint32(c, "Ts"); break;
      case kLatency: out.Latency = JSONFloat(c, "Latency"); break;
      case kText: out.Text = Str(c); break;
      case kTruncated: out.Truncated = c.Uint() != 0; break;
      case kSampleError: out.SampleError = Str(c); break;
      case kSampleWarnings: out.SampleWarnings = Uint32(c, "SampleWarnings"); break;
      // This may move the cursor on to a later message; the loop then reads the next delta there,
      // with f unchanged.
      case kPlan: DecodePlan(c, types_, out.Plan, out.PlanIsText); break;
      case kFailedRules: ReadRules(c, type, out); break;
      case kExplainError: {
        auto e = std::make_shared<apiclient::ExplainError>();
        ReadExplain(c, type, *e);
        out.Explain = std::move(e);
        break;
      }
      case kConnectionId: out.ConnectionId = Str(c); break;
      case kInternal: ReadInternal(c, out); break;
      case kTextEmptyReason: out.TextEmptyReason = Str(c); break;
      // Slot -1 ends up here. The bytes must still be read to reach the next delta.
      default: SkipValue(c, types_, type, 1); break;
    }
  }
}

// The unchecked Find relies on Compatible having accepted `id` as a slice when the slots were
// worked out.
void RecordReader::ReadRules(Cursor& c, int64_t id, apiclient::QuerySample& out) {
  const int64_t elem = types_.Find(id)->elem;
  const uint64_t n = c.Count(1);
  // 4097 rules refuse the sample, yet the elements are still skipped so that the cursor stands at
  // the next field delta.
  if (n > kMaxElements) {
    c.Refuse(Error(fmt::format("gob: FailedRules of {} elements exceeds the limit of {}", n, kMaxElements)));
    for (uint64_t i = 0; i < n && c.ok(); ++i) SkipValue(c, types_, elem, 2);
    return;
  }
  // Makes the list present even when n is 0.
  auto& rules = out.FailedRules.emplace();
  rules.reserve(n);
  for (uint64_t i = 0; i < n && c.ok(); ++i) {
    auto r = std::make_shared<apiclient::RuleResult>();
    ReadRule(c, elem, *r);
    rules.push_back(std::move(r));
  }
}

void RecordReader::ReadRule(Cursor& c, int64_t id, apiclient::RuleResult& out) {
  const std::vector<int8_t>* slots = Targets(c, kRule, id);
  if (!slots) return;
  const WireType& t = *types_.Find(id);
  int64_t f = -1;
  while (NextField(c, f, slots->size())) {
    switch ((*slots)[f]) {
      case 0: out.Id = Str(c); break;
      case 1: out.Message = Str(c); break;
      // Depth 3: the sample is 0, the list 1, the rule 2 and this field 3.
      default: SkipValue(c, types_, t.fields[f].type, 3); break;
    }
  }
}

void RecordReader::ReadExplain(Cursor& c, int64_t id, apiclient::ExplainError& out) {
  const std::vector<int8_t>* slots = Targets(c, kExplain, id);
  if (!slots) return;
  const WireType& t = *types_.Find(id);
  int64_t f = -1;
  while (NextField(c, f, slots->size())) {
    switch ((*slots)[f]) {
      case 0: out.Code = c.Int(); break;
      case 1: out.CodeStr = Str(c); break;
      case 2: out.Message = Str(c); break;
      default: SkipValue(c, types_, t.fields[f].type, 2); break;
    }
  }
}

void RecordReader::ReadInternal(Cursor& c, apiclient::QuerySample& out) {
  // A pair takes at least two bytes, a length each for key and value. This bound also keeps 2 * n
  // below from overflowing.
  const uint64_t n = c.Count(2);
  if (n > kMaxElements) {
    c.Refuse(Error(fmt::format("gob: Internal of {} entries exceeds the limit of {}", n, kMaxElements)));
    for (uint64_t i = 0; i < 2 * n && c.ok(); ++i) c.String();
    return;
  }
  for (uint64_t i = 0; i < n && c.ok(); ++i) {
    // Key and value are read in separate statements because C++ does not fix the order in which
    // function arguments are evaluated.
    std::string key = Str(c);
    std::string value = Str(c);
    // The check keeps a half-read pair out of the map; a repeated key takes the later value.
    if (c.ok()) out.Internal.insert_or_assign(std::move(key), std::move(value));
  }
}

}  // namespace lk::gob::detail
