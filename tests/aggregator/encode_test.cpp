/*
 * Checks the exact output of a text encoder that appends one observation to a string, and of a
 * binary encoder that packs a list of observations into a buffer of fixed capacity. The binary
 * tests build input with Obs, encode it, and either compare the bytes with a literal from Bytes or
 * read them back through Decode. Decode parses the layout on its own, so an encoder error shows up
 * as a mismatch. The consumed and skipped counts matter as much as the message, because a sender
 * uses consumed to find where its next message starts.
 */
#include "aggregator/encode.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace lk::aggregator {
namespace {

using telemetry::Observation;

constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- plain protocol --------------------------------------------------------

TEST(EncodeObservation, Lines) {
  // A host of 0 is left out together with its space. Kind 't' is divided by 1000 and gets the
  // suffix us, so 1500 becomes 1.5us, while 'd' keeps 2500000 as it is. Finite values are written
  // without an exponent, even 1e21 and 1e-7.
  const struct {
    std::uint64_t host;
    std::string name;
    std::uint8_t type;
    double value;
    std::string want;
  } cases[] = {
      {5, "a.b", 'g', 2.5, "5 a.b 2.5 g"},
      {0, "a.b", 'g', 2.5, "a.b 2.5 g"},
      {0, "q.time", 't', 1500, "q.time 1.5us t"},
      {0, "x", 't', 2500000, "x 2500us t"},
      {0, "x", 'd', 2500000, "x 2500000 d"},
      {0, "x", 'c', 3, "x 3 c"},
      {0, "x", 't', 1, "x 0.001us t"},
      {0, "x", 't', -kInf, "x -Infus t"},
      {1, "x", 'g', 0, "1 x 0 g"},
      {18446744073709551615ULL, "x", 'g', 1, "18446744073709551615 x 1 g"},
      {0, "x", 'g', 1e21, "x 1" + std::string(21, '0') + " g"},
      {0, "x", 'g', 1e-7, "x 0.0000001 g"},
      {0, "x", 'g', 123456789.125, "x 123456789.125 g"},
      {0, "x", 'd', -1.25, "x -1.25 d"},
      {0, "x", 'g', std::nan(""), "x NaN g"},
      {0, "x", 'g', kInf, "x +Inf g"},
      {0, "x", 'g', -kInf, "x -Inf g"},
      {0, "", 'g', 1, " 1 g"},
  };
  for (const auto& c : cases) {
    std::string buf;
    encodeObservation(c.host, c.name, c.type, c.value, buf);
    EXPECT_EQ(buf, c.want);
  }
}

TEST(EncodeObservation, AppendsToWhatIsThere) {
  std::string buf = "5 a.b 2.5 g\n";
  encodeObservation(5, "c.d", 'c', 7, buf);
  EXPECT_EQ(buf, "5 a.b 2.5 g\n5 c.d 7 c");
}

TEST(EncodeObservation, UnknownKindThrowsAndLeavesBufferAlone) {
  const struct {
    std::uint8_t type;
    std::string want;
  } cases[] = {
      {'x', "unimplemented typex"},
      {'G', "unimplemented typeG"},
      {'T', "unimplemented typeT"},
      {0xE9, "unimplemented type\xC3\xA9"},  // the character U+00E9, as UTF-8
  };
  for (const auto& c : cases) {
    // Text already in the buffer shows whether a host or name was appended before the bad kind was
    // noticed.
    std::string buf = "kept";
    try {
      encodeObservation(5, "a.b", c.type, 1, buf);
      // If nothing is thrown, the catch block is skipped with its checks, so the failure has to be
      // raised here.
      ADD_FAILURE() << "no exception for type " << int(c.type);
    } catch (const UnimplementedTypeError& e) {
      EXPECT_EQ(std::string(e.what()), c.want);
      EXPECT_EQ(e.type(), c.type);
    }
    EXPECT_EQ(buf, "kept");
  }
  EXPECT_THROW(
      {
        std::string buf;
        encodeObservation(0, "a", 'z', 1, buf);
      },
      std::runtime_error);
}

// ---- binary protocol -------------------------------------------------------

std::string Bytes(std::initializer_list<int> bytes) {
  // A std::string keeps its own length, so the zero bytes in the expected messages do not end it
  // early.
  std::string out;
  for (int b : bytes) out += static_cast<char>(b);
  return out;
}

Observation Obs(std::string name, double value, std::uint8_t type, std::uint64_t host = 5,
                telemetry::Ts ts = 100) {
  // The defaults, host 5 and timestamp 100 (0x64), are spelled out in the header bytes of the
  // first worked example; changing them breaks that literal.
  return Observation{host, std::move(name), value, type, ts, 0};
}

std::uint64_t ReadBE(std::string_view s, std::size_t off, std::size_t n) {
  std::uint64_t v = 0;
  // Most significant byte first: 00 1b gives (0 << 8) | 27 = 27. The unsigned cast stops a byte of
  // 0x80 or more from being sign-extended over the bytes already read. The caller must keep off +
  // n within s, as the index is not checked.
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<std::uint8_t>(s[off + i]);
  return v;
}

// Parses one message the way the receiver does and checks that the header
// agrees with the entries; returns the observations it carries.
std::vector<Observation> Decode(std::string_view msg) {
  std::vector<Observation> out;
  EXPECT_GE(msg.size(), kBinHeaderSize);
  // EXPECT_GE records a failure but carries on, so this return is what keeps the header reads
  // inside the message.
  if (msg.size() < kBinHeaderSize) return out;
  EXPECT_EQ(ReadBE(msg, 0, 2), msg.size());
  const std::size_t count = ReadBE(msg, 2, 2);
  const std::uint64_t host = ReadBE(msg, 4, 8);
  const auto ts = static_cast<telemetry::Ts>(ReadBE(msg, 12, 4));
  std::size_t off = kBinHeaderSize;
  // An entry has 10 fixed bytes, 8 for the value, 1 for the kind and 1 for the name length, and
  // then the name.
  while (off + 10 <= msg.size()) {
    Observation o{host, "", std::bit_cast<double>(ReadBE(msg, off, 8)),
                  static_cast<std::uint8_t>(msg[off + 8]), ts, 0};
    const std::size_t n = static_cast<std::uint8_t>(msg[off + 9]);
    // A name that runs past the end leaves off short of the message size, which the check after
    // the loop reports.
    if (off + 10 + n > msg.size()) break;
    o.Name.assign(msg.substr(off + 10, n));
    out.push_back(std::move(o));
    off += 10 + n;
  }
  EXPECT_EQ(off, msg.size()) << "entries do not end where the message does";
  EXPECT_EQ(out.size(), count);
  return out;
}

TEST(EncodeObservationsBinbuf, WorkedExampleOneObservation) {
  // The 16 header bytes plus 8 + 1 + 1 + 1 for the entry make 27, the 0x1b in the length field.
  // The entry is 1.0 as 3f f0 and six zero bytes, 'g' as 67, name length 01 and 'x' as 78.
  const std::vector<Observation> obs = {Obs("x", 1.0, 'g')};
  std::array<char, 508> buf{};
  const BinbufResult r = encodeObservationsBinbuf(obs, buf);
  EXPECT_EQ(r.consumed, 1u);
  EXPECT_EQ(r.skipped, 0u);
  EXPECT_EQ(r.encoded(), 1u);
  // The message is a view of the caller's buffer from its first byte, so it is valid only until
  // that buffer is reused or destroyed.
  EXPECT_EQ(r.message.data(), buf.data());
  EXPECT_EQ(r.message, Bytes({0x00, 0x1b, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                              0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x64, 0x3f, 0xf0,
                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x67, 0x01, 0x78}));
}

TEST(EncodeObservationsBinbuf, WorkedExampleTwoObservations) {
  const std::vector<Observation> obs = {Obs("x", 1.0, 'g'), Obs("yz", 2.0, 'c')};
  std::array<char, 508> buf{};
  const BinbufResult r = encodeObservationsBinbuf(obs, buf);
  EXPECT_EQ(r.consumed, 2u);
  // 16 + 11 + 12 = 39, or 0x27. This has to be an assertion, because substr(27) throws on a
  // message shorter than that.
  ASSERT_EQ(r.message.size(), 39u);
  EXPECT_EQ(r.message.substr(0, 4), Bytes({0x00, 0x27, 0x00, 0x02}));
  EXPECT_EQ(r.message.substr(27), Bytes({0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0x63, 0x02, 'y', 'z'}));
}

TEST(EncodeObservationsBinbuf, FieldsPassThroughUnchanged) {
  // Binary entries carry raw fields: 't' stays 1500 without scaling, and kind 0xE9, which the text
  // encoder rejects, is accepted. Everything fits, as 16 + 5 * 10 + 274 name bytes = 340.
  const std::vector<Observation> obs = {
      Obs("t.raw", 1500, 't', 0xFFFFFFFFFFFFFFFFULL, 0xFFFFFFFFu),
      Obs("odd.kind", -0.0, 0xE9),
      Obs("nan", std::nan(""), 'g'),
      Obs("inf", -kInf, 'g'),
      Obs(std::string(255, 'n'), 3, 'd'),
  };
  std::array<char, 508> buf{};
  const BinbufResult r = encodeObservationsBinbuf(obs, buf);
  ASSERT_EQ(r.consumed, obs.size());
  const std::vector<Observation> got = Decode(r.message);
  ASSERT_EQ(got.size(), obs.size());
  for (std::size_t i = 0; i < obs.size(); ++i) {
    EXPECT_EQ(got[i].Name, obs[i].Name);
    // Bits are compared because NaN is unequal to itself and -0.0 == 0.0 would hide a lost sign.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got[i].Value),
              std::bit_cast<std::uint64_t>(obs[i].Value)) << obs[i].Name;
    EXPECT_EQ(got[i].Type, obs[i].Type) << obs[i].Name;
    EXPECT_EQ(got[i].Host, 0xFFFFFFFFFFFFFFFFULL);  // taken from the first observation
    EXPECT_EQ(got[i].Timestamp, 0xFFFFFFFFu);
  }
}

TEST(EncodeObservationsBinbuf, CapacityLimits) {
  const Observation x = Obs("x", 1.0, 'g');      // entry of 11 bytes
  const Observation yz = Obs("yz", 2.0, 'c');    // entry of 12 bytes
  const Observation big = Obs(std::string(100, 'b'), 1, 'g');
  const Observation longest = Obs(std::string(255, 'l'), 1, 'g');
  // One entry alone needs 16 + 10 + its name length, so 281 for the 255-byte name. For {x, big,
  // yz} in 60 bytes, x takes the size to 27 and big would take it to 137. yz would fit but is not
  // tried, because consumed describes a prefix of the list.
  const struct {
    const char* what;
    std::vector<Observation> obs;
    std::size_t capacity;
    std::size_t want_consumed;
  } cases[] = {
      {"empty list", {}, 508, 0},
      {"exact fit of one", {x}, 27, 1},
      {"one byte short for one", {x}, 26, 0},
      {"exact fit of two", {x, yz}, 39, 2},
      {"one byte short for the second", {x, yz}, 38, 1},
      {"buffer smaller than a header", {x}, 10, 0},
      {"first too long, rest never tried", {big, x}, 100, 0},
      {"stops at the first that does not fit", {x, big, yz}, 60, 1},
      {"255-byte name exactly fits", {longest}, 281, 1},
      {"255-byte name one byte short", {longest}, 280, 0},
  };
  for (const auto& c : cases) {
    // The fill byte makes stray writes visible, including a header written before it is known that
    // no entry fits.
    std::vector<char> buf(c.capacity, '\x55');
    const BinbufResult r = encodeObservationsBinbuf(c.obs, buf);
    EXPECT_EQ(r.consumed, c.want_consumed) << c.what;
    EXPECT_EQ(r.skipped, 0u) << c.what;
    if (c.want_consumed == 0) {
      EXPECT_TRUE(r.message.empty()) << c.what;
      EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string(c.capacity, '\x55'))
          << c.what << ": wrote into the buffer";
      continue;
    }
    EXPECT_LE(r.message.size(), c.capacity) << c.what;
    const std::vector<Observation> got = Decode(r.message);
    ASSERT_EQ(got.size(), c.want_consumed) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].Name, c.obs[i].Name) << c.what;
  }
}

TEST(EncodeObservationsBinbuf, NamesLongerThan255AreSkipped) {
  const Observation x = Obs("x", 1.0, 'g');
  const Observation yz = Obs("yz", 2.0, 'c');
  // One byte more than the one-byte name length can express. Host 77 and timestamp 7 would appear
  // in the header if it were taken from a skipped observation.
  const Observation huge = Obs(std::string(256, 'h'), 9, 'g', /*host=*/77, /*ts=*/7);
  const Observation fat = Obs(std::string(200, 'f'), 1, 'g');
  const struct {
    const char* what;
    std::vector<Observation> obs;
    std::size_t capacity;
    std::size_t want_consumed;
    // Skipped observations are part of consumed as well, so {x, huge, yz} gives 3 and 1, and a
    // sender that advances by consumed gets past a name that no buffer could take.
    std::size_t want_skipped;
    std::vector<std::string> want_names;
  } cases[] = {
      {"between two that fit", {x, huge, yz}, 508, 3, 1, {"x", "yz"}},
      {"first, header from the first written", {huge, x, yz}, 508, 3, 1, {"x", "yz"}},
      {"alone", {huge}, 508, 1, 1, {}},
      {"all of them", {huge, huge}, 508, 2, 2, {}},
      {"before one that does not fit", {huge, fat}, 100, 1, 1, {}},
      {"after the stop is not consumed", {x, fat, huge}, 100, 1, 0, {"x"}},
      {"in a buffer too small for anything", {huge}, 10, 1, 1, {}},
  };
  for (const auto& c : cases) {
    std::vector<char> buf(c.capacity);
    const BinbufResult r = encodeObservationsBinbuf(c.obs, buf);
    EXPECT_EQ(r.consumed, c.want_consumed) << c.what;
    EXPECT_EQ(r.skipped, c.want_skipped) << c.what;
    if (c.want_names.empty()) {
      EXPECT_TRUE(r.message.empty()) << c.what;
      continue;
    }
    const std::vector<Observation> got = Decode(r.message);
    std::vector<std::string> names;
    for (const Observation& o : got) {
      names.push_back(o.Name);
      EXPECT_EQ(o.Host, 5u) << c.what;
      EXPECT_EQ(o.Timestamp, 100u) << c.what;
    }
    EXPECT_EQ(names, c.want_names) << c.what;
  }

  // The two-observation example with a skipped name in between is byte for
  // byte the message without it.
  std::array<char, 508> with{}, without{};
  const std::vector<Observation> a = {x, huge, yz}, b = {x, yz};
  // Two buffers are needed because both messages are views; with a shared one the bytes would be
  // compared with themselves.
  EXPECT_EQ(encodeObservationsBinbuf(a, with).message, encodeObservationsBinbuf(b, without).message);
}

// The way a sender uses the encoder: successive messages until every
// observation is consumed, each within the capacity, together carrying every
// encodable observation once and in order.
TEST(EncodeObservationsBinbuf, SuccessiveMessagesCarryEverything) {
  std::vector<Observation> obs;
  std::vector<std::string> want;
  for (int i = 0; i < 230; ++i) {
    std::string name = "es.status.node.thread_pool.p" + std::to_string(i) +
                       std::string(static_cast<std::size_t>(i % 40), 'q');
    // Hits i = 7, 57, 107, 157 and 207, so 5 of the 230 are skipped and 225 arrive.
    if (i % 50 == 7) name.append(300, 'L');  // unencodable
    else want.push_back(name);
    obs.push_back(Obs(std::move(name), i, 'd', 5, 100));
  }
  for (const std::size_t capacity : {std::size_t{508}, std::size_t{7735}}) {
    std::vector<char> buf(capacity);
    std::vector<std::string> got;
    std::size_t skipped = 0, messages = 0;
    std::span<const Observation> rest = obs;
    while (!rest.empty()) {
      const BinbufResult r = encodeObservationsBinbuf(rest, buf);
      // With nothing consumed, rest would stay the same and the loop would not end.
      ASSERT_GT(r.consumed, 0u);
      skipped += r.skipped;
      rest = rest.subspan(r.consumed);
      // Happens when all the observations consumed by the call were skipped; there is nothing to
      // send, but rest has already moved on.
      if (r.message.empty()) continue;
      ++messages;
      EXPECT_LE(r.message.size(), capacity);
      for (const Observation& o : Decode(r.message)) got.push_back(o.Name);
    }
    EXPECT_EQ(got, want) << capacity;
    EXPECT_EQ(skipped, obs.size() - want.size()) << capacity;
    // The 225 entries take 13358 bytes. At 492 bytes per message after the header that needs at
    // least 28 messages, and at 7719 it needs 2.
    if (capacity == 508) {
      EXPECT_GT(messages, 20u);
    } else {
      EXPECT_LT(messages, 5u);
    }
  }
}

// A buffer larger than the 16-bit length field can describe yields a message
// that still describes itself correctly.
TEST(EncodeObservationsBinbuf, MessageNeverExceedsTheLengthField) {
  std::vector<Observation> obs(6000, Obs("n.1234", 1, 'g'));  // 16-byte entries
  // All 6000 entries would need 16 + 96000 bytes and fit here, so the 16-bit length, at most
  // 65535, is what has to stop the encoder.
  std::vector<char> buf(100000);
  const BinbufResult r = encodeObservationsBinbuf(obs, buf);
  EXPECT_EQ(r.consumed, (kBinMaxMessageSize - kBinHeaderSize) / 16);
  EXPECT_LE(r.message.size(), kBinMaxMessageSize);
  EXPECT_EQ(Decode(r.message).size(), r.consumed);
}

}  // namespace
}  // namespace lk::aggregator
