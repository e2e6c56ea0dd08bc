#include "aggr-receiver/decode.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>

#include "core/text.h"

namespace lk::aggrreceiver {
namespace {

constexpr std::size_t kHeaderSize = 16;
constexpr std::size_t kEntryFixedSize = 10;

template <class T>
T BigEndian(const char* p) {
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    v = static_cast<T>((v << 8) | static_cast<std::uint8_t>(p[i]));
  return v;
}

bool IsKind(std::string_view k) {
  return k.size() == 1 && (k[0] == 'c' || k[0] == 'd' || k[0] == 'g' || k[0] == 't');
}

}  // namespace

Error DecodeBinary(std::string_view msg, std::vector<Observation>& out) {
  if (msg.size() < kHeaderSize) {
    return Error(fmt::format("binary message of {} bytes is shorter than its header", msg.size()));
  }
  const auto length = BigEndian<std::uint16_t>(msg.data());
  if (length != msg.size()) {
    return Error(fmt::format("binary message of {} bytes has length field {}", msg.size(), length));
  }
  const auto count = BigEndian<std::uint16_t>(msg.data() + 2);
  if (count == 0) return Error("binary message without entries");
  const auto host = BigEndian<std::uint64_t>(msg.data() + 4);
  const auto ts = BigEndian<std::uint32_t>(msg.data() + 12);

  const std::size_t start = out.size();
  std::size_t pos = kHeaderSize;
  for (std::size_t i = 0; i < count; ++i) {
    if (msg.size() - pos < kEntryFixedSize ||
        msg.size() - pos - kEntryFixedSize < static_cast<std::uint8_t>(msg[pos + 9])) {
      out.resize(start);
      return Error(fmt::format("binary message entry {} of {} is truncated", i + 1, count));
    }
    const std::size_t n = static_cast<std::uint8_t>(msg[pos + 9]);
    Observation& o = out.emplace_back();
    o.Host = host;
    o.Timestamp = ts;
    o.Value = std::bit_cast<double>(BigEndian<std::uint64_t>(msg.data() + pos));
    o.Type = static_cast<std::uint8_t>(msg[pos + 8]);
    o.Name.assign(msg.substr(pos + kEntryFixedSize, n));
    pos += kEntryFixedSize + n;
  }
  if (pos != msg.size()) {
    out.resize(start);
    return Error(fmt::format("binary message has {} bytes after its last entry", msg.size() - pos));
  }
  return {};
}

Error DecodePlainLine(std::string_view line, Ts ts, Observation& out) {
  std::string_view fields[4];
  std::size_t nfields = 0;
  for (std::string_view rest = line;;) {
    const auto sp = rest.find(' ');
    if (nfields == 4) return Error("plain line " + text::Quote(line) + ": more than 4 fields");
    fields[nfields++] = rest.substr(0, sp);
    if (sp == std::string_view::npos) break;
    rest.remove_prefix(sp + 1);
  }
  if (nfields < 3) return Error("plain line " + text::Quote(line) + ": fewer than 3 fields");
  if (std::any_of(fields, fields + nfields, [](std::string_view f) { return f.empty(); })) {
    return Error("plain line " + text::Quote(line) + ": empty field");
  }
  const std::string_view* f = fields;
  Observation o;
  if (nfields == 4) {
    if (Error err = text::ParseUint(*f++, 10, 64, o.Host)) {
      return Error("plain line " + text::Quote(line) + ": bad host");
    }
  }
  o.Name.assign(f[0]);
  const std::string_view kind = f[2];
  if (!IsKind(kind)) return Error("plain line " + text::Quote(line) + ": unknown kind");
  o.Type = static_cast<std::uint8_t>(kind[0]);
  std::string_view value = f[1];
  if (o.Type == 't') {
    if (value.size() < 3 || !value.ends_with("us")) {
      return Error("plain line " + text::Quote(line) + ": duration without \"us\"");
    }
    value.remove_suffix(2);
  }
  if (Error err = text::ParseFloat(value, o.Value)) {
    return Error("plain line " + text::Quote(line) + ": bad value");
  }
  if (o.Type == 't') o.Value *= 1000.0;
  o.Timestamp = ts;
  out = std::move(o);
  return {};
}

bool LooksBinary(std::string_view d) {
  if (d.size() < 2) return false;
  return static_cast<std::uint8_t>(d[0]) < 0x20 || BigEndian<std::uint16_t>(d.data()) == d.size();
}

void DecodeDatagram(std::string_view d, Ts now, std::vector<Observation>& out, Tally& tally) {
  if (d.empty()) return;
  ++tally.messages;
  if (LooksBinary(d)) {
    const std::size_t before = out.size();
    if (Error err = DecodeBinary(d, out)) {
      ++tally.errors;
      tally.last_error = std::move(err);
    }
    tally.observations += out.size() - before;
    return;
  }
  while (!d.empty()) {
    const auto nl = d.find('\n');
    const std::string_view line = d.substr(0, nl);
    d.remove_prefix(nl == std::string_view::npos ? d.size() : nl + 1);
    if (line.empty()) continue;
    Observation o;
    if (Error err = DecodePlainLine(line, now, o)) {
      ++tally.errors;
      tally.last_error = std::move(err);
      continue;
    }
    out.push_back(std::move(o));
    ++tally.observations;
  }
}

Error StreamDecoder::Fail(Error err, Tally& tally) {
  ++tally.errors;
  tally.last_error = err;
  failed_ = err;
  buf_.clear();
  buf_.shrink_to_fit();
  return err;
}

Error StreamDecoder::Decode(std::string_view msg, std::vector<Observation>& out, Tally& tally) {
  ++tally.messages;
  const std::size_t before = out.size();
  if (Error err = DecodeBinary(msg, out)) return Fail(std::move(err), tally);
  tally.observations += out.size() - before;
  return {};
}

Error StreamDecoder::Feed(std::string_view bytes, std::vector<Observation>& out, Tally& tally) {
  if (failed_) return failed_;
  while (!bytes.empty()) {
    if (!buf_.empty()) {
      // Complete the held-back message first: its length, then its body.
      if (buf_.size() < 2) {
        buf_ += bytes.front();
        bytes.remove_prefix(1);
      }
      const std::size_t len = BigEndian<std::uint16_t>(buf_.data());
      if (len < kHeaderSize)
        return Fail(Error(fmt::format("stream message length {} is below the header size", len)),
                    tally);
      const std::size_t take = std::min(len - buf_.size(), bytes.size());
      buf_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (buf_.size() < len) break;
      if (Error err = Decode(buf_, out, tally)) return err;
      buf_.clear();
      continue;
    }
    if (bytes.size() < 2) {
      buf_.assign(bytes);
      break;
    }
    const std::size_t len = BigEndian<std::uint16_t>(bytes.data());
    if (len < kHeaderSize)
      return Fail(Error(fmt::format("stream message length {} is below the header size", len)),
                  tally);
    if (bytes.size() < len) {
      buf_.assign(bytes);
      break;
    }
    if (Error err = Decode(bytes.substr(0, len), out, tally)) return err;
    bytes.remove_prefix(len);
  }
  return {};
}

}  // namespace lk::aggrreceiver
