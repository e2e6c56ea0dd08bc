#include "gob/sample_decoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "gob/record_reader.h"
#include "gob/wire.h"

namespace lk::gob {
namespace {

// Bytes asked from the Source per read.
constexpr size_t kReadChunk = 64 << 10;

}  // namespace

SampleDecoder::SampleDecoder(Source& in)
    : in_(in), buf_(kReadChunk), records_(std::make_unique<detail::RecordReader>()) {}

SampleDecoder::~SampleDecoder() = default;

Error SampleDecoder::Fill() {
  size_t got = 0;
  if (Error e = in_.Read(buf_.data(), buf_.size(), got)) return e;
  if (got > buf_.size()) return Error("gob: source returned more bytes than asked for");
  pos_ = 0;
  end_ = got;
  return {};
}

// Reads the next length-prefixed message into msg_.
Error SampleDecoder::ReadMessage() {
  // The length is an unsigned integer; the stream may end cleanly only
  // before its first byte.
  uint64_t len = 0;
  size_t header = 1;  // bytes of the length still to read
  bool first = true;
  while (header > 0) {
    if (pos_ == end_) {
      if (Error e = Fill()) return e;
      if (end_ == 0) return Error(first ? "EOF" : "unexpected EOF");
    }
    const auto b = static_cast<uint8_t>(buf_[pos_++]);
    --header;
    if (!first) {
      len = len << 8 | b;
    } else if (b < 0x80) {
      len = b;
    } else {
      header = 256 - b;
      if (header > 8) return Error("gob: invalid message length");
    }
    first = false;
  }
  if (len == 0) return Error("gob: empty message");
  if (len > kMaxMessageLength) {
    return Error(fmt::format("gob: message of {} bytes exceeds the limit of {} bytes", len, kMaxMessageLength));
  }
  // Grown as the bytes arrive, not to the announced length up front.
  msg_.clear();
  while (msg_.size() < len) {
    if (pos_ == end_) {
      if (Error e = Fill()) return e;
      if (end_ == 0) return Error("unexpected EOF");
    }
    const size_t take = std::min<uint64_t>(end_ - pos_, len - msg_.size());
    msg_.append(buf_.data() + pos_, take);
    pos_ += take;
  }
  return {};
}

Error SampleDecoder::Decode(apiclient::QuerySample& out) {
  if (failed_) return failed_;
  out = {};
  for (;;) {
    if (Error e = ReadMessage()) return failed_ = e;
    detail::Cursor c(msg_);
    const int64_t id = c.Int();
    if (c.ok() && id < 0) {
      // A type definition, a message of its own.
      type_bytes_ += msg_.size();
      if (type_bytes_ > kMaxTypeBytes) {
        return failed_ = Error(fmt::format("gob: type definitions exceed {} bytes", kMaxTypeBytes));
      }
      if (id == std::numeric_limits<int64_t>::min()) {
        c.Fail(Error("gob: invalid type id"));
      } else {
        records_->types().Define(c, -id);
      }
      if (c.ok() && c.remaining() != 0) c.Fail(Error("gob: extra data after a type definition"));
      if (!c.ok()) return failed_ = c.error();
      continue;
    }
    if (c.ok() && id == 0) c.Fail(Error("gob: invalid type id 0"));
    records_->ReadSample(c, id, out);
    if (c.ok() && c.remaining() != 0) c.Fail(Error("gob: extra data after the value"));
    if (!c.ok()) {
      out = {};
      return failed_ = c.error();
    }
    return {};
  }
}

}  // namespace lk::gob
