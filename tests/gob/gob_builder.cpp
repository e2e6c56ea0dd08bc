/*
 * Writes gob streams by hand for the decoder tests. The Bytes methods append one primitive each
 * and return the object, so calls chain; the type builders string them together, and Message puts
 * the length in front. Struct fields go out as a delta from the previous field number, starting at
 * -1, with a 0 to end the struct. Nothing checks ids or field numbers, so tests can also compose
 * malformed streams.
 */
#include "gob_builder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace lk::gob::testing {

// Values below 128 take one byte. Others take the negated byte count, then the bytes, highest
// first and without leading zeros: 256 becomes fe 01 00.
Bytes& Bytes::Uint(uint64_t v) {
  if (v < 0x80) {
    s_ += static_cast<char>(v);
    return *this;
  }
  char be[8];
  int n = 0;
  for (uint64_t x = v; x != 0; x >>= 8) ++n;
  for (int i = 0; i < n; ++i) be[i] = static_cast<char>(v >> (8 * (n - 1 - i)));
  s_ += static_cast<char>(256 - n);
  s_.append(be, n);
  return *this;
}

Bytes& Bytes::Int(int64_t v) {
  // The sign goes to bit 0, and a negative value is complemented first, so the smallest int64 does
  // not overflow: 3 gives 6, -3 gives 5.
  const uint64_t u = v < 0 ? (~static_cast<uint64_t>(v) << 1) | 1 : static_cast<uint64_t>(v) << 1;
  return Uint(u);
}

// Reversing the bytes turns the trailing zeros of round numbers into leading ones, which Uint
// drops: 1.0 becomes fe f0 3f.
Bytes& Bytes::Float(double v) { return Uint(__builtin_bswap64(std::bit_cast<uint64_t>(v))); }

Bytes& Bytes::Str(std::string_view s) {
  Uint(s.size());
  s_ += s;
  return *this;
}

Bytes& Bytes::Raw(std::string_view s) {
  s_ += s;
  return *this;
}

std::string Message(const Bytes& body) { return Bytes().Uint(body.str().size()).Add(body).str(); }

namespace {

// CommonType{Name, Id}.
Bytes Common(int64_t id, std::string_view name) {
  Bytes b;
  // Without a name, a delta of 2 steps over Name straight to Id.
  if (!name.empty()) b.Uint(1).Str(name).Uint(1);
  else b.Uint(2);
  return b.Int(id).Uint(0);
}

}  // namespace

Bytes StructType(int64_t id, std::string_view name, const Fields& fields) {
  Bytes b;
  // The 3 selects the struct kind in the wireType; slices use 2, arrays 1, maps 4 and encoder
  // types 5.
  b.Int(-id).Uint(3).Uint(1).Add(Common(id, name)).Uint(1).Uint(fields.size());
  for (const auto& [fname, type] : fields) b.Uint(1).Str(fname).Uint(1).Int(type).Uint(0);
  return b.Uint(0).Uint(0);
}

Bytes SliceType(int64_t id, int64_t elem, std::string_view name) {
  return Bytes().Int(-id).Uint(2).Uint(1).Add(Common(id, name)).Uint(1).Int(elem).Uint(0).Uint(0);
}

std::string StructDef(int64_t id, std::string_view name, const Fields& fields) {
  return Message(StructType(id, name, fields));
}

std::string SliceDef(int64_t id, int64_t elem, std::string_view name) { return Message(SliceType(id, elem, name)); }

std::string ArrayDef(int64_t id, int64_t elem, int64_t len) {
  return Message(
      Bytes().Int(-id).Uint(1).Uint(1).Add(Common(id, "")).Uint(1).Int(elem).Uint(1).Int(len).Uint(0).Uint(0));
}

std::string MapDef(int64_t id, int64_t key, int64_t elem) {
  return Message(
      Bytes().Int(-id).Uint(4).Uint(1).Add(Common(id, "")).Uint(1).Int(key).Uint(1).Int(elem).Uint(0).Uint(0));
}

std::string EncoderDef(int64_t id, std::string_view name) {
  return Message(Bytes().Int(-id).Uint(5).Uint(1).Add(Common(id, name)).Uint(0).Uint(0));
}

Bytes Iface(std::string_view name, int64_t id, const Bytes& value) {
  Bytes inner;
  // A value that is not a struct is preceded by a 0 byte, which counts towards the length that Str
  // writes.
  inner.Uint(0).Add(value);
  return Bytes().Str(name).Int(id).Str(inner.str());
}

Error MemorySource::Read(char* buf, size_t n, size_t& got) {
  // At the end of the data got is 0 with no error, which the decoder takes as the end of the
  // stream.
  got = std::min({n, chunk_, data_.size() - pos_});
  std::memcpy(buf, data_.data() + pos_, got);
  pos_ += got;
  return {};
}

}  // namespace lk::gob::testing
