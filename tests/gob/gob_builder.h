// A minimal gob writer for hand-built test streams: the primitives and the
// type-definition messages, following the documented wire format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gob/sample_decoder.h"

namespace lk::gob::testing {

// Appends gob-encoded primitives.
class Bytes {
 public:
  Bytes& Uint(uint64_t v);
  Bytes& Int(int64_t v);
  Bytes& Float(double v);
  Bytes& Str(std::string_view s);  // string or []byte
  Bytes& Raw(std::string_view s);
  Bytes& Add(const Bytes& b) { return Raw(b.str()); }
  const std::string& str() const { return s_; }

 private:
  std::string s_;
};

// `body` prefixed with its length.
std::string Message(const Bytes& body);

using Fields = std::vector<std::pair<std::string, int64_t>>;
// Type definitions without the message length: the negative id and the
// wireType, as Go's encoder also sends them inside an interface value.
Bytes StructType(int64_t id, std::string_view name, const Fields& fields);
Bytes SliceType(int64_t id, int64_t elem, std::string_view name = "");
// Type-definition messages.
std::string StructDef(int64_t id, std::string_view name, const Fields& fields);
std::string SliceDef(int64_t id, int64_t elem, std::string_view name = "");
std::string ArrayDef(int64_t id, int64_t elem, int64_t len);
std::string MapDef(int64_t id, int64_t key, int64_t elem);
std::string EncoderDef(int64_t id, std::string_view name);

// An interface value holding a basic type: name, id, then the length-prefixed
// singleton value.
Bytes Iface(std::string_view name, int64_t id, const Bytes& value);

// Serves a fixed byte string in reads of at most `chunk` bytes.
class MemorySource : public Source {
 public:
  explicit MemorySource(std::string data, size_t chunk = 1 << 16) : data_(std::move(data)), chunk_(chunk) {}
  Error Read(char* buf, size_t n, size_t& got) override;

 private:
  std::string data_;
  size_t chunk_;
  size_t pos_ = 0;
};

}  // namespace lk::gob::testing
