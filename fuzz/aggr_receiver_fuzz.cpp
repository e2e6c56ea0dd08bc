// Both wire decoders of the aggregator receiver, on any bytes:
// - the datagram decoder (a binary message or plain lines);
// - the stream decoder, fed the bytes in pieces whose size the first input
//   byte picks.
// Checks against the agent's own encoders: a binary message that decodes
// encodes back to the same bytes, and a plain line that decodes encodes to
// a line that decodes to the same observation. The stream gives the same
// observations however its bytes are split.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "aggr-receiver/decode.h"
#include "aggregator/encode.h"

namespace {

using lk::aggrreceiver::Observation;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "aggr_receiver_fuzz: %s\n", what);
  std::abort();
}

bool SameValue(double a, double b) {
  return std::isnan(a) ? std::isnan(b) : std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

void CheckBinary(std::string_view msg) {
  std::vector<Observation> obs;
  if (lk::aggrreceiver::DecodeBinary(msg, obs)) {
    if (!obs.empty()) Fail("failed binary decoding left observations");
    return;
  }
  std::string buf(msg.size(), '\0');
  const auto r = lk::aggregator::encodeObservationsBinbuf(obs, std::span<char>(buf));
  if (r.consumed != obs.size() || r.skipped != 0 || r.message != msg) Fail("binary message does not encode back");
}

void CheckPlain(std::string_view datagram) {
  while (!datagram.empty()) {
    const auto nl = datagram.find('\n');
    const std::string_view line = datagram.substr(0, nl);
    datagram.remove_prefix(nl == std::string_view::npos ? datagram.size() : nl + 1);
    Observation o;
    if (line.empty() || lk::aggrreceiver::DecodePlainLine(line, 7, o)) continue;
    std::string encoded;
    lk::aggregator::encodeObservation(o.Host, o.Name, o.Type, o.Value, encoded);
    Observation again;
    if (lk::aggrreceiver::DecodePlainLine(encoded, 7, again)) Fail("encoded plain line does not decode");
    if (again.Host != o.Host || again.Name != o.Name || again.Type != o.Type || again.Timestamp != o.Timestamp) {
      Fail("plain line changed on the round trip");
    }
    // Durations are scaled to microseconds and back, which may round.
    if (o.Type != 't' ? !SameValue(again.Value, o.Value)
                      : !(std::isnan(o.Value) ? std::isnan(again.Value)
                                              : again.Value == o.Value ||
                                                    std::fabs(again.Value - o.Value) <= 1e-12 * std::fabs(o.Value))) {
      Fail("plain value changed on the round trip");
    }
  }
}

std::vector<Observation> Stream(std::string_view bytes, size_t piece, lk::Error& err) {
  lk::aggrreceiver::StreamDecoder dec;
  lk::aggrreceiver::Tally tally;
  std::vector<Observation> out;
  while (!bytes.empty()) {
    const size_t n = std::min(piece, bytes.size());
    err = dec.Feed(bytes.substr(0, n), out, tally);
    bytes.remove_prefix(n);
    if (err) break;
  }
  if (err && !dec.Failed()) Fail("stream error without a failed decoder");
  return out;
}

bool SameObservations(const std::vector<Observation>& a, const std::vector<Observation>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Host != b[i].Host || a[i].Timestamp != b[i].Timestamp || a[i].Name != b[i].Name ||
        a[i].Type != b[i].Type || !SameValue(a[i].Value, b[i].Value)) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 32;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::vector<Observation> out;
  lk::aggrreceiver::Tally tally;
  lk::aggrreceiver::DecodeDatagram(in, 7, out, tally);
  if (tally.observations != out.size()) Fail("tally does not count the observations");
  CheckBinary(in);
  CheckPlain(in);

  lk::Error whole, pieces;
  const auto a = Stream(in, in.size() + 1, whole);
  const auto b = Stream(in, piece, pieces);
  if (whole.text() != pieces.text() || !SameObservations(a, b)) Fail("the stream depends on how it is split");
  return 0;
}
