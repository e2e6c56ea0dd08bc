// Decoder of the query samples a sniffer agent streams over the sample link:
// Go's encoding/gob stream format, one QuerySample value per message, the type
// definitions sent once per connection before their first use.
//
// Fields are matched by name against the type definitions in the stream;
// fields the record does not know are skipped whatever their type, and a
// known field sent with an incompatible wire type is an error. The interface
// field Plan decodes only when it holds a value of one of gob's basic types
// (bool, signed and unsigned integers, floats, string, []byte); it becomes the
// JSON text Go's encoding/json writes for that value. A nil interface leaves
// Plan absent; any other concrete type, a complex number and a float that has
// no JSON form (NaN, infinities) are errors, and so is such a float as
// Latency (the API could not receive the sample).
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

// The longest message (type definition or value) accepted: 1 MiB. With at
// most kMaxElements rules per sample, one sample takes a few MiB at most,
// and the 256 the agent's queue holds a bounded amount.
inline constexpr uint64_t kMaxMessageLength = 1 << 20;
// The most type definitions one stream may send.
inline constexpr size_t kMaxTypes = 256;
// The most bytes all type-definition messages of one stream may add up to;
// this bounds the memory the type table can take.
inline constexpr uint64_t kMaxTypeBytes = 256 << 10;
// The most elements of a list or map kept in the record (FailedRules,
// Internal); larger collections are errors.
inline constexpr uint64_t kMaxElements = 1 << 12;
// The deepest nesting of values (structs, slices, arrays, maps, interfaces)
// inside a message; the record itself is level 0.
inline constexpr int kMaxDepth = 32;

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

  // Replaces `out` with the next value. Errors: "EOF" when the stream ends
  // cleanly between messages, "unexpected EOF" when it ends inside one, the
  // Source's error, and a text starting with "gob: " for corrupt or hostile
  // input. After an error the decoder is unusable: every later call returns
  // the same error (the caller drops the connection).
  Error Decode(apiclient::QuerySample& out);

 private:
  Error ReadMessage();
  Error Fill();

  Source& in_;
  std::vector<char> buf_;  // bytes read ahead from the Source
  size_t pos_ = 0;
  size_t end_ = 0;
  std::string msg_;        // the current message, reused
  std::unique_ptr<detail::RecordReader> records_;
  uint64_t type_bytes_ = 0;  // type-definition bytes received so far
  Error failed_;
};

}  // namespace lk::gob
