/*
 * Encodes observations as text lines or as binary messages, each in a single pass over caller
 * memory. The text encoder checks the kind before it appends anything. The binary encoder leaves a
 * gap for the header, packs entries behind it and fills the header in last, when size and entry
 * count are known.
 */
#include "aggregator/encode.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "core/text.h"

namespace lk::aggregator {
namespace {

// The kind code as the character of that code point, in UTF-8.
std::string TypeCharacter(std::uint8_t type) {
  if (type < 0x80) return std::string(1, static_cast<char>(type));
  // Two bytes are enough for codes up to 0xFF: 0xE9 becomes 0xC3 0xA9.
  return {static_cast<char>(0xC0 | (type >> 6)), static_cast<char>(0x80 | (type & 0x3F))};
}

template <class T>
char* PutBigEndian(char* p, T v) {
  // shift must be signed, as the loop ends when it drops below 0. A 16-bit 0x1234 is written as
  // 0x12, then 0x34.
  for (int shift = 8 * (sizeof(T) - 1); shift >= 0; shift -= 8) {
    *p++ = static_cast<char>(static_cast<std::uint8_t>(v >> shift));
  }
  return p;
}

}  // namespace

UnimplementedTypeError::UnimplementedTypeError(std::uint8_t type)
    : std::runtime_error("unimplemented type" + TypeCharacter(type)), type_(type) {}

void encodeObservation(std::uint64_t host, std::string_view name, std::uint8_t type,
                       double value, std::string& buf) {
  using telemetry::kTypeCount, telemetry::kTypeDuration, telemetry::kTypeLevel,
      telemetry::kTypeRunningTotal;
  if (type != kTypeCount && type != kTypeRunningTotal && type != kTypeLevel &&
      type != kTypeDuration) {
    throw UnimplementedTypeError(type);
  }
  if (host != 0) {
    // The largest 64-bit value has 20 digits, so to_chars cannot run out of room.
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, host).ptr;
    buf.append(digits, end);
    buf += ' ';
  }
  buf.append(name);
  buf += ' ';
  if (type == kTypeDuration) {
    // A duration of 1500 is written as "1.5us".
    text::AppendFloatFixed(buf, value / 1000.0);
    buf += "us";
  } else {
    text::AppendFloatFixed(buf, value);
  }
  buf += ' ';
  buf += static_cast<char>(type);
}

BinbufResult encodeObservationsBinbuf(std::span<const telemetry::Observation> obs,
                                      std::span<char> buf) {
  const std::size_t capacity = std::min(buf.size(), kBinMaxMessageSize);
  BinbufResult r;
  const telemetry::Observation* first = nullptr;
  std::size_t size = kBinHeaderSize;
  for (const telemetry::Observation& o : obs) {
    const std::size_t n = o.Name.size();
    // Tested before the fit, so an overlong name is passed over even when the buffer is full and
    // cannot stall the caller.
    if (n > kBinMaxNameSize) {
      ++r.consumed;
      ++r.skipped;
      continue;
    }
    // The 10 bytes are 8 for the value, 1 for the kind and 1 for the name length. With a capacity
    // of 40 and 5-byte names, the first entry brings size to 31 and the second would need 46, so
    // the run stops.
    if (size + 10 + n > capacity) break;
    // Entries go after the header, which is written once the total is known.
    char* p = buf.data() + size;
    p = PutBigEndian(p, std::bit_cast<std::uint64_t>(o.Value));
    *p++ = static_cast<char>(o.Type);
    *p++ = static_cast<char>(n);
    std::memcpy(p, o.Name.data(), n);
    size += 10 + n;
    ++r.consumed;
    if (first == nullptr) first = &o;
  }
  // No header is written here, which also covers a buffer shorter than the header.
  if (first == nullptr) return r;
  char* p = buf.data();
  // The cap on capacity keeps size within 16 bits, and the entry count is smaller still.
  p = PutBigEndian(p, static_cast<std::uint16_t>(size));
  p = PutBigEndian(p, static_cast<std::uint16_t>(r.encoded()));
  p = PutBigEndian(p, first->Host);
  PutBigEndian(p, first->Timestamp);
  r.message = std::string_view(buf.data(), size);
  return r;
}

}  // namespace lk::aggregator
