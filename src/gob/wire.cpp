/*
 * Reads gob's primitive values from a message, keeps the types the stream defines and passes over
 * values that are not wanted. The first failure sticks to the cursor and later reads give zero or
 * empty, so callers can read several values before they check ok(). Define fills the type table,
 * and Find serves SkipValue and the record reader from it. Inside an interface value,
 * InterfaceTypeId may both add definitions and move the cursor to the next message.
 */
#include "gob/wire.h"

#include <fmt/format.h>

#include <bit>
#include <limits>
#include <utility>

#include "core/text.h"
#include "gob/sample_decoder.h"

namespace lk::gob::detail {

void Cursor::Fail(Error e) {
  if (!err_) err_ = std::move(e);
}

// Leaves the position and err_ alone, so the rest of the value is still read and the stream stays
// in step; Decode looks at the refusal afterwards.
void Cursor::Refuse(Error why) {
  if (!refusal_) refusal_ = std::move(why);
}

// Replaces the current message. Views taken from the old one must not be used afterwards, as its
// buffer may be reused.
void Cursor::Continue() {
  if (err_) return;
  if (!next_) return Fail(Error("gob: value runs past the end of its message"));
  std::string_view msg;
  if (Error e = next_->Next(msg)) return Fail(std::move(e));
  data_ = msg;
  pos_ = 0;
}

// Values below 128 take one byte. 300 is sent as FE 01 2C: 256 - 254 gives n = 2, and the two
// bytes build 1 << 8 | 44. Running out of bytes is an error here; moving to the next message is
// left to InterfaceTypeId.
uint64_t Cursor::Uint() {
  if (err_) return 0;
  if (pos_ >= data_.size()) {
    Fail(Error("gob: value runs past the end of its message"));
    return 0;
  }
  const auto b = static_cast<uint8_t>(data_[pos_++]);
  if (b < 0x80) return b;
  // A negated byte count followed by that many big-endian bytes.
  const size_t n = 256 - b;
  if (n > 8) {
    Fail(Error("gob: invalid unsigned integer"));
    return 0;
  }
  if (remaining() < n) {
    Fail(Error("gob: value runs past the end of its message"));
    return 0;
  }
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(data_[pos_++]);
  return v;
}

// An unsigned 6 gives 3, and 5 gives ~2, which is -3.
int64_t Cursor::Int() {
  const uint64_t u = Uint();
  // Bit 0 says whether the rest is complemented.
  return static_cast<int64_t>((u & 1) ? ~(u >> 1) : (u >> 1));
}

// 2.5 has the bits 0x4004000000000000 and is sent as 0x0440, which takes fewer bytes; the swap
// restores it.
double Cursor::Float() {
  // The float64 bits are sent byte-reversed, exponent first.
  return std::bit_cast<double>(__builtin_bswap64(Uint()));
}

// min_bytes, which must not be 0, is the least one element can take. With 10 bytes left and 2 per
// element, a count of 6 fails, so callers may loop or reserve by the result. Dividing avoids the
// overflow n * min_bytes could have.
uint64_t Cursor::Count(uint64_t min_bytes) {
  const uint64_t n = Uint();
  if (err_) return 0;
  if (n > remaining() / min_bytes) {
    Fail(Error(fmt::format("gob: count {} exceeds the rest of the message", n)));
    return 0;
  }
  return n;
}

std::string_view Cursor::Bytes(uint64_t n) {
  if (err_) return {};
  if (n > remaining()) {
    Fail(Error("gob: value runs past the end of its message"));
    return {};
  }
  const std::string_view v = data_.substr(pos_, n);
  pos_ += n;
  return v;
}

std::string ShowName(std::string_view name) {
  constexpr size_t kShown = 64;
  if (name.size() <= kShown) return text::Quote(name);
  return text::Quote(name.substr(0, kShown)) + "...";
}

std::string Describe(const WireType& t) {
  switch (t.kind) {
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Uint: return "uint";
    case Kind::Float: return "float";
    case Kind::Bytes: return "[]byte";
    case Kind::String: return "string";
    case Kind::Complex: return "complex";
    case Kind::Interface: return "interface";
    default: break;
  }
  if (!t.name.empty()) return ShowName(t.name);
  switch (t.kind) {
    case Kind::Array: return "array";
    case Kind::Slice: return "slice";
    case Kind::Struct: return "struct";
    case Kind::Map: return "map";
    default: return "GobEncoder";
  }
}

const WireType* TypeTable::Find(int64_t id) const {
  static const std::vector<WireType> kBasic = [] {
    std::vector<WireType> v(kInterface);
    // The order must follow the basic type ids, since id - kBool is the index.
    const Kind kinds[] = {Kind::Bool, Kind::Int, Kind::Uint, Kind::Float,
                          Kind::Bytes, Kind::String, Kind::Complex, Kind::Interface};
    for (size_t i = 0; i < v.size(); ++i) v[i].kind = kinds[i];
    return v;
  }();
  if (id >= kBool && id <= kInterface) return &kBasic[id - kBool];
  const auto it = defined_.find(id);
  return it == defined_.end() ? nullptr : &it->second;
}

namespace {

// The struct value of a type definition: fields numbered as in Go's
// wireType, arrayType, sliceType, structType, mapType, CommonType, fieldType.

void ReadCommon(Cursor& c, WireType& t) {
  int64_t f = -1;
  while (NextField(c, f, 2)) {
    if (f == 0) {
      t.name = std::string(c.String());
    } else {
      c.Int();  // the id repeated; the definition's own id is authoritative
    }
  }
}

// The id need not be defined yet, so types can refer to later ones or to themselves; an unknown id
// shows up when a value is matched or skipped.
void ReadTypeId(Cursor& c, int64_t& id) {
  id = c.Int();
  if (c.ok() && id <= 0) c.Fail(Error(fmt::format("gob: invalid type id {} in a type definition", id)));
}

void ReadField(Cursor& c, WireType& t) {
  Field field;
  int64_t f = -1;
  while (NextField(c, f, 2)) {
    if (f == 0) {
      field.name = std::string(c.String());
    } else {
      ReadTypeId(c, field.type);
    }
  }
  // Gob leaves out zero fields, so a type still at 0 means none was sent.
  if (c.ok() && field.type == 0) c.Fail(Error(fmt::format("gob: field {} without a type", ShowName(field.name))));
  t.fields.push_back(std::move(field));
}

// Reads one of the wireType alternatives; `parts` lists what follows the
// CommonType: 'e' element id, 'k' key id, 'l' array length, 'f' field list.
void ReadComposite(Cursor& c, WireType& t, std::string_view parts) {
  int64_t f = -1;
  // Field 0 is the CommonType, so `parts` starts at field 1: for "ke", field 1 is the key and
  // field 2 the element.
  while (NextField(c, f, parts.size() + 1)) {
    if (f == 0) {
      ReadCommon(c, t);
      continue;
    }
    switch (parts[f - 1]) {
      case 'e': ReadTypeId(c, t.elem); break;
      case 'k': ReadTypeId(c, t.key); break;
      case 'l':
        t.len = c.Int();
        if (c.ok() && t.len < 0) c.Fail(Error("gob: negative array length"));
        break;
      case 'f': {
        const uint64_t n = c.Count(1);
        for (uint64_t i = 0; i < n && c.ok(); ++i) ReadField(c, t);
        break;
      }
    }
  }
}

}  // namespace

// `id` is already made positive by the caller. Rejecting a redefinition keeps the meaning of an id
// fixed, which the slots RecordReader stores by id depend on.
void TypeTable::Define(Cursor& c, int64_t id) {
  if (id < kFirstUserId) return c.Fail(Error(fmt::format("gob: type id {} is reserved", id)));
  if (defined_.count(id)) return c.Fail(Error(fmt::format("gob: type id {} redefined", id)));
  if (defined_.size() >= kMaxTypes) {
    return c.Fail(Error(fmt::format("gob: more than {} type definitions", kMaxTypes)));
  }
  const size_t start = c.remaining();
  WireType t;
  int alternatives = 0;
  int64_t f = -1;
  while (NextField(c, f, 7)) {
    ++alternatives;
    switch (f) {
      case 0: t.kind = Kind::Array; ReadComposite(c, t, "el"); break;
      case 1: t.kind = Kind::Slice; ReadComposite(c, t, "e"); break;
      case 2: t.kind = Kind::Struct; ReadComposite(c, t, "f"); break;
      case 3: t.kind = Kind::Map; ReadComposite(c, t, "ke"); break;
      default: t.kind = Kind::Encoder; ReadComposite(c, t, ""); break;
    }
  }
  if (!c.ok()) return;
  // An id left at 0 was not sent. Arrays and slices need an element id, maps a key id as well; a
  // struct may have no fields.
  const bool complete = (t.kind != Kind::Array && t.kind != Kind::Slice && t.kind != Kind::Map) ||
                        (t.elem != 0 && (t.kind != Kind::Map || t.key != 0));
  // Two alternatives would have been mixed into the one `t`, so exactly one is required.
  if (alternatives != 1 || !complete) {
    return c.Fail(Error(fmt::format("gob: malformed definition of type id {}", id)));
  }
  bytes_ += start - c.remaining();
  if (bytes_ > kMaxTypeBytes) {
    return c.Fail(Error(fmt::format("gob: type definitions exceed {} bytes", kMaxTypeBytes)));
  }
  defined_.emplace(id, std::move(t));
}

int64_t ReadTypeId(Cursor& c) {
  const int64_t id = c.Int();
  // The smallest int64 has no positive counterpart, so the callers' -id would overflow.
  if (id == std::numeric_limits<int64_t>::min()) c.Fail(Error("gob: invalid type id"));
  return c.ok() ? id : 0;
}

// Returns 0 both on failure and for a sent id of 0; callers tell them apart by ok(). The loop is
// bounded because each definition accepted adds a table entry and Define stops at kMaxTypes.
int64_t InterfaceTypeId(Cursor& c, TypeTable& types) {
  // As Go's decoder reads it: definitions (negative ids) until the id of the
  // value. The first definition ends its message and later ones are messages
  // of their own; a definition nested inside the value of another interface
  // is followed by the length of what comes next, which is skipped.
  for (;;) {
    if (c.remaining() == 0) c.Continue();
    const int64_t id = ReadTypeId(c);
    if (!c.ok() || id >= 0) return id;
    types.Define(c, -id);
    if (c.ok() && c.remaining() != 0) c.Uint();
  }
}

// A type may contain itself, so the data decides how deep values nest; this bounds the recursion
// of SkipValue. Level 32 passes, 33 fails.
bool CheckDepth(Cursor& c, int depth) {
  if (depth > kMaxDepth) c.Fail(Error(fmt::format("gob: values nested deeper than {} levels", kMaxDepth)));
  return c.ok();
}

// `field` starts at -1: with three fields, deltas 1, 2, 0 give fields 0 and 2, then the end. False
// can also mean failure, which ok() tells.
bool NextField(Cursor& c, int64_t& field, size_t nfields) {
  const uint64_t delta = c.Uint();
  if (!c.ok() || delta == 0) return false;
  const auto n = static_cast<int64_t>(nfields);
  // The first test keeps a huge delta from turning negative in the cast.
  if (delta > nfields || field + static_cast<int64_t>(delta) >= n) {
    c.Fail(Error("gob: field number out of range"));
    return false;
  }
  field += static_cast<int64_t>(delta);
  return true;
}

namespace {

// Definitions sent with the value are still entered in `types`, because later values may use them
// without sending them again.
void SkipInterface(Cursor& c, TypeTable& types) {
  if (c.String().empty()) return;  // nil
  const int64_t id = InterfaceTypeId(c, types);
  if (!c.ok()) return;
  if (id == 0) return c.Fail(Error("gob: invalid type id 0 in an interface value"));
  // The concrete value is length-prefixed, so its type is not needed.
  c.Skip(c.Count(1));
}

}  // namespace

// Must consume exactly the bytes of the value, or the caller takes its next delta or element from
// the wrong place.
void SkipValue(Cursor& c, TypeTable& types, int64_t id, int depth) {
  if (!CheckDepth(c, depth)) return;
  const WireType* t = types.Find(id);
  if (!t) return c.Fail(Error(fmt::format("gob: unknown type id {}", id)));
  switch (t->kind) {
    case Kind::Bool:
    case Kind::Int:
    case Kind::Uint:
    case Kind::Float:
      c.Uint();
      break;
    case Kind::Complex:
      c.Uint();
      c.Uint();
      break;
    case Kind::Bytes:
    case Kind::String:
    case Kind::Encoder:  // the encoder's bytes, length-prefixed
      c.String();
      break;
    case Kind::Interface:
      SkipInterface(c, types);
      break;
    case Kind::Array:
    case Kind::Slice: {
      const uint64_t n = c.Count(1);
      for (uint64_t i = 0; i < n && c.ok(); ++i) SkipValue(c, types, t->elem, depth + 1);
      break;
    }
    case Kind::Map: {
      const uint64_t n = c.Count(2);
      for (uint64_t i = 0; i < n && c.ok(); ++i) {
        SkipValue(c, types, t->key, depth + 1);
        SkipValue(c, types, t->elem, depth + 1);
      }
      break;
    }
    case Kind::Struct: {
      int64_t f = -1;
      while (NextField(c, f, t->fields.size())) SkipValue(c, types, t->fields[f].type, depth + 1);
      break;
    }
  }
}

}  // namespace lk::gob::detail
