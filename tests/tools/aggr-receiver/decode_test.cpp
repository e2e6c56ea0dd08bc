/*
 * Checks the receiver's decoding from single messages up to whole streams, then its two output
 * forms. Encoder output is decoded and compared with the observations it was made from, and
 * hand-made bytes cover the malformed cases and their error texts. Returned errors convert to true
 * when set, so ASSERT_FALSE on a decode call means it succeeded. Decoded observations are appended
 * to the caller's vector, which lets one vector collect the results of several calls. Tally
 * counters likewise add up over calls.
 */
#include "aggr-receiver/decode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "aggr-receiver/format.h"
#include "aggregator/encode.h"
#include "tools/aggr-receiver/messages.h"

namespace lk::aggrreceiver {
namespace {

using testing::EncodeAll;
using ::testing::HasSubstr;

// Turns pairs of hex digits into bytes. Spaces may stand between pairs but not inside one, and a
// single digit left at the end is ignored.
std::string Hex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

// The worked example: host 5, timestamp 100, 'x' = 1.0 kind 'g'.
const std::string kExample = Hex("001b 0001 0000000000000005 00000064 3ff0000000000000 67 01 78");

Observation Obs(std::uint64_t host, Ts ts, std::string name, double value, std::uint8_t type) {
  Observation o;
  o.Host = host;
  o.Timestamp = ts;
  o.Name = std::move(name);
  o.Value = value;
  o.Type = type;
  return o;
}

void ExpectSame(const std::vector<Observation>& got, const std::vector<Observation>& want) {
  // A size mismatch returns from this helper before the loop can index past the shorter vector;
  // the calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].Host, want[i].Host);
    EXPECT_EQ(got[i].Timestamp, want[i].Timestamp);
    EXPECT_EQ(got[i].Name, want[i].Name);
    // NaN is unequal to itself, so EXPECT_EQ would fail even on a correct round trip.
    if (std::isnan(want[i].Value)) {
      EXPECT_TRUE(std::isnan(got[i].Value));
    } else {
      EXPECT_EQ(got[i].Value, want[i].Value);
    }
    EXPECT_EQ(got[i].Type, want[i].Type);
  }
}

// Observations of every kind, odd values and name lengths up to 255.
std::vector<Observation> Variety(size_t n) {
  std::vector<Observation> obs;
  const double values[] = {
      0, -1.25, 1e21, 1e-7, 123456789.125, std::numeric_limits<double>::infinity(), std::nan("")};
  const std::uint8_t kinds[] = {'c', 'd', 'g', 't'};
  for (size_t i = 0; i < n; ++i) {
    // The name has 1 + i % 255 bytes, so length 255, the most a one-byte length can state, is
    // reached at i = 254; a test needs n of at least 255 to cover it. Seven values against four
    // kinds give 28 different pairs before they repeat.
    obs.push_back(
        Obs(77, 1700000000, "n" + std::string(i % 255, 'a' + i % 26), values[i % 7], kinds[i % 4]));
  }
  return obs;
}

// ---- binary messages -----------------------------------------------------------

TEST(DecodeBinary, WorkedExample) {
  std::vector<Observation> out;
  ASSERT_FALSE(DecodeBinary(kExample, out));
  ExpectSame(out, {Obs(5, 100, "x", 1.0, 'g')});
}

TEST(DecodeBinary, ReadsWhatTheEncoderWrites) {
  const std::vector<Observation> obs = Variety(300);
  // The largest entry takes 10 + 255 = 265 bytes, 281 with the header, so it fits even the smaller
  // capacity. EncodeAll stops early if the encoder consumes nothing, and the final comparison
  // would then fail on the size.
  for (size_t capacity : {508u, 7735u}) {
    SCOPED_TRACE(capacity);
    std::vector<Observation> got;
    for (const std::string& m : EncodeAll(obs, capacity)) {
      EXPECT_LE(m.size(), capacity);
      ASSERT_FALSE(DecodeBinary(m, got));
    }
    ExpectSame(got, obs);
  }
}

TEST(DecodeBinary, RejectsMalformedMessages) {
  // Entries of 11 and 12 bytes after the 16-byte header make 39. The offsets and byte counts in
  // the cases below depend on this size.
  const std::string two = EncodeAll({Obs(5, 100, "x", 1, 'g'), Obs(5, 100, "yz", 2, 'c')}, 508)[0];
  ASSERT_EQ(two.size(), 39u);
  // Overwrites bytes in place, so the message keeps its 39 bytes and its length field stays right
  // unless the case changes that field itself. Offset 16 + 9 is the name length of the first
  // entry: 8 bytes of value and 1 of kind come before it.
  auto with = [&](size_t at, std::string bytes) {
    std::string m = two;
    m.replace(at, bytes.size(), bytes);
    return m;
  };
  // When 'x' claims 5 bytes, entry 1 runs to offset 16 + 10 + 5 = 31 and leaves 8 bytes, too few
  // for the 10 fixed bytes of entry 2, so the error names entry 2. A claim of 255 bytes already
  // overruns the message in entry 1.
  const struct {
    std::string msg;
    std::string error;
  } cases[] = {
      {"", "binary message of 0 bytes is shorter than its header"},
      {kExample.substr(0, 15), "binary message of 15 bytes is shorter than its header"},
      {kExample.substr(0, 26), "binary message of 26 bytes has length field 27"},
      {kExample + "z", "binary message of 28 bytes has length field 27"},
      {with(2, Hex("0000")), "binary message without entries"},
      {with(2, Hex("0003")), "binary message entry 3 of 3 is truncated"},
      {with(2, Hex("0001")), "binary message has 12 bytes after its last entry"},
      {with(16 + 9, Hex("05")), "binary message entry 2 of 2 is truncated"},  // 'x' claims 5 bytes
      {with(16 + 9, Hex("ff")), "binary message entry 1 of 2 is truncated"},
      {with(0, Hex("0010")).substr(0, 16),
       "binary message entry 1 of 2 is truncated"},  // header only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<Observation> out(1);  // what was there stays
    EXPECT_EQ(DecodeBinary(c.msg, out).String(), c.error);
    // Some cases fail after a first entry that is well formed; that entry must not be left in the
    // output either.
    EXPECT_EQ(out.size(), 1u);
  }
}

// ---- plain lines -------------------------------------------------------------------

TEST(DecodePlainLine, ReadsWhatTheEncoderWrites) {
  // Host 0 stands for a line without a host field, and 18446744073709551615 is the largest 64-bit
  // host. The timestamp is 9 throughout because a plain line carries none: the decoder takes the
  // one passed to it.
  const std::vector<Observation> obs = {
      Obs(5, 9, "a.b", 2.5, 'g'),
      Obs(0, 9, "a.b", 2.5, 'g'),
      Obs(0, 9, "q.time", 1500, 't'),
      Obs(0, 9, "x", 2500000, 'd'),
      Obs(1, 9, "x", -1.25, 'c'),
      Obs(0, 9, "x", 1e21, 'g'),
      Obs(0, 9, "x", 1e-7, 'g'),
      Obs(18446744073709551615ULL, 9, "x", 1, 'g'),
      Obs(0, 9, "x", std::nan(""), 'g'),
      Obs(0, 9, "x", -std::numeric_limits<double>::infinity(), 'g'),
  };
  for (const Observation& o : obs) {
    std::string line;
    aggregator::encodeObservation(o.Host, o.Name, o.Type, o.Value, line);
    SCOPED_TRACE(line);
    Observation got;
    ASSERT_FALSE(DecodePlainLine(line, 9, got));
    ExpectSame({got}, {o});
  }
}

TEST(DecodePlainLine, RejectsMalformedLines) {
  // Fields are separated by single spaces, so a doubled or trailing space makes an empty field. A
  // line of three fields has no host; with four, the first must be an unsigned number. Kind 't'
  // needs digits followed by "us", and "us" alone counts as a missing unit.
  const struct {
    std::string line;
    std::string error;
  } cases[] = {
      {"", "fewer than 3 fields"},
      {"a 1", "fewer than 3 fields"},
      {"1 2 a 1 g", "more than 4 fields"},
      {"a  1 g", "empty field"},
      {"a 1 g ", "empty field"},
      {"x a 1 g", "bad host"},
      {"-1 a 1 g", "bad host"},
      {"a one g", "bad value"},
      {"a 1 z", "unknown kind"},
      {"a 1 gg", "unknown kind"},
      {"a 1 t", "duration without \"us\""},
      {"a us t", "duration without \"us\""},
      {"a xus t", "bad value"},
  };
  for (const auto& c : cases) {
    Observation o;
    EXPECT_THAT(DecodePlainLine(c.line, 1, o).String(), HasSubstr(c.error)) << c.line;
  }
}

// ---- datagrams -------------------------------------------------------------------------

TEST(DecodeDatagram, TellsTheProtocolsApart) {
  const struct {
    std::string d;
    bool binary;
  } cases[] = {
      {kExample, true},
      {kExample.substr(0, 20), true},  // control byte first: a broken
                                       // binary message
      {"5 a.b 2.5 g", false},
      {"a 1 g\nb 2 g\n", false},
      {"x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LooksBinary(c.d), c.binary) << c.d;
}

TEST(DecodeDatagram, CountsMessagesObservationsAndErrors) {
  std::vector<Observation> out;
  Tally t;
  DecodeDatagram("", 50, out, t);  // the agent's probe
  EXPECT_EQ(t.messages, 0u);
  DecodeDatagram(kExample, 50, out, t);
  // One datagram is one message however many lines it has. Here two lines decode, "broken" adds an
  // error without stopping the rest, and the blank line is skipped.
  DecodeDatagram("5 a 1 g\nbroken\n\nb 2 c\n", 50, out, t);
  DecodeDatagram(kExample.substr(0, 20), 50, out, t);
  // The empty probe is not counted, but the cut binary message is, and it also adds the second
  // error. Observations are 1 from the example and 2 from the plain lines.
  EXPECT_EQ(t.messages, 3u);
  EXPECT_EQ(t.observations, 3u);
  EXPECT_EQ(t.errors, 2u);
  EXPECT_EQ(t.last_error.String(), "binary message of 20 bytes has length field 27");
  // The binary observation keeps its own timestamp 100, while the plain ones get 50, the time
  // passed in.
  ExpectSame(out, {Obs(5, 100, "x", 1, 'g'), Obs(5, 50, "a", 1, 'g'), Obs(0, 50, "b", 2, 'c')});
}

// ---- streams ---------------------------------------------------------------------------

TEST(StreamDecoder, SplitsMessagesWhateverTheChunks) {
  const std::vector<Observation> obs = Variety(200);
  std::string stream;
  for (const std::string& m : EncodeAll(obs, 7735)) stream += m;
  // Sizes 15, 16 and 17 fall around the 16-byte header, 1 and 2 split the length field or just
  // complete it, and 65536 delivers the whole stream in one call.
  for (size_t chunk : {1u, 2u, 15u, 16u, 17u, 1000u, 65536u}) {
    SCOPED_TRACE(chunk);
    StreamDecoder dec;
    Tally t;
    std::vector<Observation> got;
    for (size_t i = 0; i < stream.size(); i += chunk) {
      ASSERT_FALSE(dec.Feed(std::string_view(stream).substr(i, chunk), got, t));
      // A message is decoded as soon as its last byte arrives, so what remains is shorter than the
      // largest message the encoder could make here.
      EXPECT_LT(dec.Buffered(), 7735u);
    }
    EXPECT_EQ(dec.Buffered(), 0u);
    EXPECT_EQ(t.errors, 0u);
    EXPECT_EQ(t.observations, obs.size());
    ExpectSame(got, obs);
  }
}

// A stream has no marker to find the next message by, so after one bad message the position is
// lost and the decoder stays failed. What was decoded before the failure is kept.
TEST(StreamDecoder, GarbageFailsTheStreamForGood) {
  const std::string no_entries = Hex("0010 0000 0000000000000005 00000064");
  const struct {
    std::vector<std::string> chunks;  // the last one fails the stream
    size_t decoded;                   // observations before the failure
    std::string error;
  } cases[] = {
      {{Hex("000f")}, 0, "stream message length 15 is below the header size"},
      {{kExample, Hex("00"), Hex("01")}, 1, "stream message length 1 is below the header size"},
      {{kExample + no_entries}, 1, "binary message without entries"},
      {{kExample.substr(0, 10), kExample.substr(10, 15) + Hex("ff") + kExample.substr(26)},
       0,
       "binary message entry 1 of 1 is truncated"},  // the name claims 255 bytes
      // Text: "he" claims 26725 bytes; it fails once they have arrived.
      {{"hello, world\n", std::string(26725, 'x')}, 0, "is truncated"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    StreamDecoder dec;
    Tally t;
    std::vector<Observation> got;
    for (size_t i = 0; i + 1 < c.chunks.size(); ++i) EXPECT_FALSE(dec.Feed(c.chunks[i], got, t));
    EXPECT_THAT(dec.Feed(c.chunks.back(), got, t).String(), HasSubstr(c.error));
    EXPECT_TRUE(dec.Failed());
    EXPECT_EQ(dec.Buffered(), 0u);
    EXPECT_EQ(t.errors, 1u);
    EXPECT_EQ(got.size(), c.decoded);
    // Nothing more is decoded from this stream.
    EXPECT_TRUE(dec.Feed(kExample, got, t));
    EXPECT_EQ(got.size(), c.decoded);
    // Feeding a failed decoder returns an error again but does not count it a second time.
    EXPECT_EQ(t.errors, 1u);
  }
}

TEST(StreamDecoder, HoldsAtMostOneIncompleteMessage) {
  // The largest length the field can state, then garbage: held back (below
  // 64 KiB) until complete, then rejected.
  StreamDecoder dec;
  Tally t;
  std::vector<Observation> got;
  ASSERT_FALSE(dec.Feed(Hex("ffff 0001"), got, t));
  const std::string filler(4096, '\x01');
  size_t fed = 4;
  // Starting from 4 bytes, 15 fillers bring the total to 61444, all of it buffered. The next one
  // would reach 65540 and so complete the message, which is why the loop stops before it.
  while (fed + filler.size() < 65535) {
    ASSERT_FALSE(dec.Feed(filler, got, t));
    fed += filler.size();
    EXPECT_EQ(dec.Buffered(), fed);
  }
  // The message now has its 65535 bytes but states one entry. With filler bytes of 1 that entry
  // has a one-byte name and ends at offset 27, so the rest is left over and the message is
  // rejected.
  EXPECT_TRUE(dec.Feed(filler, got, t));
  EXPECT_EQ(dec.Buffered(), 0u);
  EXPECT_EQ(t.errors, 1u);
}

// ---- output forms -----------------------------------------------------------------

TEST(Format, TextAndJsonLines) {
  // Text quotes a name that is empty or has a space, which keeps the fields separable, and shows
  // an unprintable kind as hex. JSON has no number for NaN or infinity, so these become strings
  // there.
  const struct {
    Observation o;
    std::string text;
    std::string json;
  } cases[] = {
      {Obs(5, 100, "x", 1, 'g'), "5 100 x 1 g",
       R"({"host":5,"ts":100,"name":"x","value":1,"kind":"g","proto":"binary"})"},
      {Obs(0, 7, "q.time", 1500, 't'), "0 7 q.time 1500 t",
       R"({"host":0,"ts":7,"name":"q.time","value":1500,"kind":"t","proto":"binary"})"},
      {Obs(1, 2, "a b", 2.5, 'd'), R"(1 2 "a b" 2.5 d)",
       R"({"host":1,"ts":2,"name":"a b","value":2.5,"kind":"d","proto":"binary"})"},
      {Obs(1, 2, "", 1e21, 'c'), "1 2 \"\" 1000000000000000000000 c",
       R"({"host":1,"ts":2,"name":"","value":1e+21,"kind":"c","proto":"binary"})"},
      {Obs(1, 2, "n", std::nan(""), 'g'), "1 2 n NaN g",
       R"({"host":1,"ts":2,"name":"n","value":"NaN","kind":"g","proto":"binary"})"},
      {Obs(1, 2, "n", -std::numeric_limits<double>::infinity(), '\n'), "1 2 n -Inf 0x0a",
       R"({"host":1,"ts":2,"name":"n","value":"-Inf","kind":"\n","proto":"binary"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatText(c.o), c.text);
    EXPECT_EQ(FormatJson(c.o, "binary"), c.json);
  }
}

}  // namespace
}  // namespace lk::aggrreceiver
