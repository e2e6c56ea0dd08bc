// Cutting a recorded sample stream into its messages, to build longer or
// broken streams from it in tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lk::testing {

// The whole messages of a stream (length prefix included): the type
// definitions (negative type ids) joined, and each value message.
struct GobStreamParts {
  std::string definitions;
  std::vector<std::string> values;
};

namespace gob_detail {
// An unsigned number of the stream: one byte below 0x80, else the negated
// count of big-endian bytes that follow.
inline uint64_t ReadUint(const std::string& s, size_t& pos) {
  const auto b = static_cast<uint8_t>(s.at(pos++));
  if (b < 0x80) return b;
  uint64_t v = 0;
  for (int n = 256 - b; n > 0; --n) v = v << 8 | static_cast<uint8_t>(s.at(pos++));
  return v;
}
}  // namespace gob_detail

// One whole message of a stream, length prefix included.
struct GobMessage {
  std::string bytes;
  bool definition;  // a type definition (negative type id), else a value
};

// The messages of `stream` in order. Throws std::out_of_range on a stream
// cut inside a message header.
inline std::vector<GobMessage> GobMessages(const std::string& stream) {
  std::vector<GobMessage> out;
  for (size_t pos = 0; pos < stream.size();) {
    const size_t start = pos;
    const uint64_t len = gob_detail::ReadUint(stream, pos);
    size_t body = pos;
    const bool definition = gob_detail::ReadUint(stream, body) & 1;
    pos += len;
    out.push_back({stream.substr(start, pos - start), definition});
  }
  return out;
}

inline GobStreamParts SplitGobStream(const std::string& stream) {
  GobStreamParts parts;
  for (GobMessage& m : GobMessages(stream)) {
    if (m.definition) {
      parts.definitions += m.bytes;
    } else {
      parts.values.push_back(std::move(m.bytes));
    }
  }
  return parts;
}

}  // namespace lk::testing
