// Decoder of the query samples a sniffer agent streams over the sample link:
// Go's encoding/gob stream format, one QuerySample value per message, the type
// definitions sent once per connection before their first use (for the
// concrete type of an interface value, inside the value: the message ends
// after the definitions and the value goes on in the next one).
//
// Fields are matched by name against the type definitions in the stream;
// fields the record does not know are skipped whatever their type, and a
// known field sent with an incompatible wire type is an error. The interface
// field Plan decodes only when it holds a value of one of gob's basic types
// (bool, signed and unsigned integers, floats, string, []byte) or a slice of
// one (the slices gob registers: []int, []string, []float64, ...); it becomes
// the JSON text Go's encoding/json writes for that value (a slice without
// elements is null: gob sends an empty slice as it sends a nil one). A nil
// interface leaves Plan absent.
//
// A record that is well formed but cannot be kept is skipped and the stream
// read on: a Plan of any other concrete type, a complex number (no JSON
// form), an integer or float out of its Go type's range, a float without a
// JSON form (NaN, infinities) in Plan or as Latency (the API could not
// receive the sample), a Ts or SampleWarnings beyond 32 bits, a FailedRules
// or Internal beyond kMaxElements, and a value message longer than
// kMaxMessageLength, which is read past in fixed-size pieces, never held.
//
// Input is untrusted: every length, count and nesting level is checked against
// the bounds below before anything is allocated for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "apiclient/records.h"
#include "core/error.h"

namespace lk::gob {

// The longest message (type definition or value) kept: 1 MiB. With at
// most kMaxElements rules per sample, one sample takes a few MiB at most,
// and the 256 the agent's queue holds a bounded amount. A longer value
// message skips its record; a longer type definition ends the stream.
inline constexpr uint64_t kMaxMessageLength = 1 << 20;
// A length no Go encoder writes (its limit, 8 GiB): the stream is not in
// step.
inline constexpr uint64_t kInvalidMessageLength = uint64_t{1} << 33;
// The most type definitions one stream may send.
inline constexpr size_t kMaxTypes = 256;
// The most bytes all type-definition messages of one stream may add up to;
// this bounds the memory the type table can take.
inline constexpr uint64_t kMaxTypeBytes = 256 << 10;
// The most elements of a list or map kept in the record (FailedRules,
// Internal); a record with a larger one is skipped.
inline constexpr uint64_t kMaxElements = 1 << 12;
// The deepest nesting of values (structs, slices, arrays, maps, interfaces)
// inside a message; the record itself is level 0.
inline constexpr int kMaxDepth = 32;

// The code of Decode's error when one record was skipped: it was read whole
// but cannot be kept. The stream is still in step and the next Decode reads
// on.
inline constexpr int kErrRecordSkipped = 0x474f0001;

// Where stream bytes come from. Read copies up to n bytes into buf and sets
// got; got == 0 with no error means the peer ended the stream.
class Source {
 public:
  virtual ~Source() = default;
  virtual Error Read(char* buf, size_t n, size_t& got) = 0;
};

namespace detail {
class RecordReader;
}

// Decodes the QuerySample values of one stream (one connection). Type
// definitions are kept across messages of the stream. Not thread-safe; the
// Source must outlive the decoder.
class SampleDecoder {
 public:
  explicit SampleDecoder(Source& in);
  ~SampleDecoder();
  SampleDecoder(const SampleDecoder&) = delete;
  SampleDecoder& operator=(const SampleDecoder&) = delete;

  // Replaces `out` with the next value. A record that cannot be kept gives
  // an error of code kErrRecordSkipped naming why ("gob: ..."), `out` left
  // empty; the next call reads on. Any other error is fatal: "EOF" when the
  // stream ends cleanly between messages, "unexpected EOF" when it ends
  // inside one, the Source's error, and a text starting with "gob: " for
  // corrupt or hostile input. After a fatal error the decoder is unusable:
  // every later call returns the same error (the caller drops the
  // connection).
  Error Decode(apiclient::QuerySample& out);

  // The records skipped so far.
  uint64_t skipped() const { return skipped_; }

 private:
  class Feed;

  Error ReadMessage(bool inside);
  Error SkipMessage(uint64_t len);
  Error ReadUint(uint64_t& v, size_t& size, const char* invalid);
  Error ReadByte(uint8_t& b);
  Error Discard(uint64_t n);
  Error Fill();
  Error Failed(Error e);

  Source& in_;
  std::vector<char> buf_;  // bytes read ahead from the Source
  size_t pos_ = 0;
  size_t end_ = 0;
  std::string msg_;        // the current message, reused
  std::unique_ptr<detail::RecordReader> records_;
  uint64_t skipped_ = 0;
  Error failed_;
};

}  // namespace lk::gob
