// The two wire encodings that the aggregator (lk-aggregator) accepts.
//
// Both encoders write into memory the caller provides, so a sender that keeps
// its buffer across samples encodes without allocating. Pure functions of
// their arguments; safe to call from any thread on distinct buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/telemetry/telemetry.h"

namespace lk::aggregator {

// Raised by encodeObservation for a kind code the plain protocol lacks. The
// text is "unimplemented type" followed directly by the kind code as a
// character (UTF-8 encoded, so a code above 0x7F stays valid text).
class UnimplementedTypeError : public std::runtime_error {
 public:
  explicit UnimplementedTypeError(std::uint8_t type);
  std::uint8_t type() const noexcept { return type_; }

 private:
  std::uint8_t type_;
};

// Appends one plain-protocol line, without a line end, to `buf`:
//   [host " "] name " " value " " kind
// The host and its space are left out when host is 0. Kinds 'c', 'd' and 'g'
// write the value itself; kind 't' (nanoseconds) writes value / 1000 followed
// by "us". Numbers are fixed-point with the shortest round-trip digits.
// Throws UnimplementedTypeError for any other kind, leaving `buf` unchanged.
void encodeObservation(std::uint64_t host, std::string_view name, std::uint8_t type,
                       double value, std::string& buf);

// Size of a binary message header, and the longest name a binary entry can
// carry (its length is one byte).
inline constexpr std::size_t kBinHeaderSize = 16;
inline constexpr std::size_t kBinMaxNameSize = 255;
// The largest message the 16-bit length field can describe.
inline constexpr std::size_t kBinMaxMessageSize = 65535;

struct BinbufResult {
  // Observations the caller moves past: the encoded ones plus the skipped ones.
  // 0 means nothing fits: `obs` is empty, or its first observation alone
  // exceeds the capacity; the caller cannot make progress with this buffer.
  std::size_t consumed = 0;
  // Observations among the consumed ones whose name is longer than
  // kBinMaxNameSize; they have no binary encoding and are left out.
  std::size_t skipped = 0;
  // The message, a view into the caller's buffer; empty when no entry was
  // written (consumed == skipped).
  std::string_view message;

  std::size_t encoded() const noexcept { return consumed - skipped; }
};

// Writes one binary-protocol message at the start of `buf` holding the longest
// leading run of `obs` that fits in buf.size() bytes (at most
// kBinMaxMessageSize). Big-endian throughout:
//   header: u16 total length, u16 entry count, u64 host, u32 timestamp
//           (host and timestamp of the first encoded observation);
//   entry:  f64 value (raw, 't' is not scaled), u8 kind, u8 name length, name.
// The run stops at the first observation whose entry does not fit; later ones
// are not tried. An observation whose name exceeds kBinMaxNameSize is skipped:
// it counts as consumed but is not written, and the header describes only the
// entries actually written.
BinbufResult encodeObservationsBinbuf(std::span<const telemetry::Observation> obs,
                                      std::span<char> buf);

}  // namespace lk::aggregator
