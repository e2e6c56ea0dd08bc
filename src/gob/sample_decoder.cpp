#include "gob/sample_decoder.h"

#include <fmt/format.h>

#include <algorithm>

#include "gob/record_reader.h"
#include "gob/wire.h"

namespace lk::gob {
namespace {

// Bytes asked from the Source per read.
constexpr size_t kReadChunk = 64 << 10;

}  // namespace

// Hands a value that goes on past its message the stream's next message.
class SampleDecoder::Feed final : public detail::Continuation {
 public:
  explicit Feed(SampleDecoder& d) : d_(d) {}
  Error Next(std::string_view& msg) override {
    if (Error e = d_.ReadMessage(true)) return e;
    msg = d_.msg_;
    return {};
  }

 private:
  SampleDecoder& d_;
};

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

Error SampleDecoder::ReadByte(uint8_t& b) {
  if (pos_ == end_) {
    if (Error e = Fill()) return e;
    if (end_ == 0) return Error("unexpected EOF");
  }
  b = static_cast<uint8_t>(buf_[pos_++]);
  return {};
}

// An unsigned integer read straight off the stream (a message length, or
// the type id of a message that is not kept); `size` is its byte count.
Error SampleDecoder::ReadUint(uint64_t& v, size_t& size, const char* invalid) {
  uint8_t b = 0;
  if (Error e = ReadByte(b)) return e;
  size = 1;
  if (b < 0x80) {
    v = b;
    return {};
  }
  const size_t n = 256 - b;
  if (n > 8) return Error(invalid);
  v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (Error e = ReadByte(b)) return e;
    v = v << 8 | b;
  }
  size += n;
  return {};
}

Error SampleDecoder::Discard(uint64_t n) {
  while (n > 0) {
    if (pos_ == end_) {
      if (Error e = Fill()) return e;
      if (end_ == 0) return Error("unexpected EOF");
    }
    const size_t take = std::min<uint64_t>(end_ - pos_, n);
    pos_ += take;
    n -= take;
  }
  return {};
}

// Reads the next length-prefixed message into msg_. `inside`: a value goes
// on into this message, so the stream may not end here.
Error SampleDecoder::ReadMessage(bool inside) {
  if (pos_ == end_) {
    if (Error e = Fill()) return e;
    if (end_ == 0) return Error(inside ? "unexpected EOF" : "EOF");
  }
  uint64_t len = 0;
  size_t size = 0;
  if (Error e = ReadUint(len, size, "gob: invalid message length")) return e;
  if (len == 0) return Error("gob: empty message");
  if (len >= kInvalidMessageLength) return Error("gob: invalid message length");
  if (len > kMaxMessageLength) return SkipMessage(len);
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

// Reads past a message of `len` bytes, too long to keep. A value message
// takes its record with it and leaves the stream in step; a type definition
// cannot be done without.
Error SampleDecoder::SkipMessage(uint64_t len) {
  const std::string why = fmt::format("gob: message of {} bytes exceeds the limit of {} bytes", len, kMaxMessageLength);
  uint64_t id = 0;
  size_t size = 0;
  if (Error e = ReadUint(id, size, "gob: invalid type id")) return e;
  if (id & 1) return Error(why);  // a negative id: a type definition
  if (id == 0) return Error("gob: invalid type id 0");
  if (Error e = Discard(len - size)) return e;
  return Error(why, kErrRecordSkipped);
}

Error SampleDecoder::Failed(Error e) {
  if (e.code() == kErrRecordSkipped) {
    ++skipped_;
    return e;
  }
  return failed_ = std::move(e);
}

Error SampleDecoder::Decode(apiclient::QuerySample& out) {
  if (failed_) return failed_;
  out = {};
  for (;;) {
    if (Error e = ReadMessage(false)) return Failed(std::move(e));
    Feed feed(*this);
    detail::Cursor c(msg_, &feed);
    const int64_t id = detail::ReadTypeId(c);
    if (c.ok() && id < 0) {
      // A type definition, a message of its own.
      records_->types().Define(c, -id);
      if (c.ok() && c.remaining() != 0) c.Fail(Error("gob: extra data after a type definition"));
      if (!c.ok()) return failed_ = c.error();
      continue;
    }
    if (c.ok() && id == 0) c.Fail(Error("gob: invalid type id 0"));
    records_->ReadSample(c, id, out);
    if (c.ok() && c.remaining() != 0) c.Fail(Error("gob: extra data after the value"));
    if (c.ok() && !c.refusal()) return {};
    out = {};
    return Failed(c.ok() ? Error(c.refusal().text(), kErrRecordSkipped) : c.error());
  }
}

}  // namespace lk::gob
