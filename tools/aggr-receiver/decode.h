// Decoding of the two aggregator wire protocols, as the agent sends them:
//
// - binary message (big-endian): header u16 total length, u16 entry count,
//   u64 host, u32 timestamp; then per entry f64 value, u8 kind, u8 name
//   length, name. One message per datagram; back to back on a stream.
// - plain lines "[host ]name value kind" joined by "\n" in a datagram; kind
//   't' carries microseconds with the suffix "us".
//
// Malformed input is reported as an error, never trusted: every length is
// checked against the bytes present, and buffers are bounded (a stream holds
// at most one incomplete message, below 64 KiB). Functions are pure; a
// StreamDecoder belongs to one connection and one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/telemetry/telemetry.h"

namespace lk::aggrreceiver {

using telemetry::Observation;
using telemetry::Ts;

// Decodes one whole binary message and appends its observations to `out`.
// On error `out` is left as it was.
Error DecodeBinary(std::string_view msg, std::vector<Observation>& out);

// Decodes one plain line (no line end). The plain protocol carries no time:
// the observation gets `ts`. Kind 't' values are turned back into nanoseconds.
Error DecodePlainLine(std::string_view line, Ts ts, Observation& out);

// Whether a datagram holds a binary message rather than plain lines: its
// length field matches its size, or it starts with a control byte, which no
// plain line does.
bool LooksBinary(std::string_view datagram);

// Running counts of a receiver.
struct Tally {
  std::uint64_t messages = 0;      // datagrams and stream messages decoded (also partly)
  std::uint64_t observations = 0;  // observations decoded
  std::uint64_t errors = 0;        // malformed messages and lines
  Error last_error;
};

// Decodes one datagram, appending to `out`: a binary message, or plain lines
// where each bad line counts one error and the good ones are kept. An empty
// datagram (the agent's probe) is ignored.
void DecodeDatagram(std::string_view datagram, Ts now, std::vector<Observation>& out, Tally& tally);

// Splits a byte stream into binary messages by their leading length and
// decodes them.
class StreamDecoder {
 public:
  // Decodes every message that `bytes` completes, appending to `out`, and
  // keeps an incomplete tail. A malformed message counts one error and
  // fails the stream: this and every later call return an error and decode
  // nothing more (the caller drops the connection).
  Error Feed(std::string_view bytes, std::vector<Observation>& out, Tally& tally);
  // Bytes of an incomplete message held back.
  std::size_t Buffered() const { return buf_.size(); }
  bool Failed() const { return static_cast<bool>(failed_); }

 private:
  Error Fail(Error err, Tally& tally);
  Error Decode(std::string_view msg, std::vector<Observation>& out, Tally& tally);

  std::string buf_;  // an incomplete message
  Error failed_;
};

}  // namespace lk::aggrreceiver
