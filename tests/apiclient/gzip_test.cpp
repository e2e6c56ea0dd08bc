/*
 * Checks the gzip helpers from both sides: compressed output is inspected byte by byte and then
 * decompressed again, and damaged, oversized or joined input goes to Gunzip directly. The expected
 * checksum comes from zlib itself.
 */
#include "apiclient/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace lk::apiclient {
namespace {

// A fixed seed makes the bytes the same on each run, and they hardly compress, unlike the run of
// 'x'.
std::string Pseudorandom(size_t n) {
  std::string s;
  uint32_t x = 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525 + 1013904223;
    s += static_cast<char>(x >> 24);
  }
  return s;
}

// Starts at the last byte, so 01 02 00 00 gives 0x0201 = 513. Needs at least four bytes.
uint32_t LE32(std::string_view s) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[i]);
  return v;
}

TEST(GzipTest, RoundTripsWithGosContainer) {
  const std::string inputs[] = {"", "a", std::string(100000, 'x'), Pseudorandom(70000), "{\"k\":\"\xc3\xa9\"}"};
  for (int level : {-1, 0, 1, 9}) {
    for (const std::string& in : inputs) {
      std::string gz;
      ASSERT_FALSE(Gzip(in, level, gz));
      // This header byte hints at the level: 2 for the best, 4 for the fastest, otherwise 0.
      const char xfl = level == 9 ? 2 : level == 1 ? 4 : 0;
      EXPECT_EQ(gz.substr(0, 10), std::string({'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, xfl, '\xff'}));
      // Ten header bytes and eight trailer bytes are the least a member can have.
      ASSERT_GE(gz.size(), 18u);
      EXPECT_EQ(LE32(gz.substr(gz.size() - 8)), crc32(0, reinterpret_cast<const Bytef*>(in.data()), in.size()));
      EXPECT_EQ(LE32(gz.substr(gz.size() - 4)), in.size());
      std::string out;
      ASSERT_FALSE(Gunzip(gz, out));
      EXPECT_EQ(out, in);
    }
  }
}

TEST(GzipTest, InvalidLevel) {
  std::string gz;
  EXPECT_EQ(Gzip("x", 10, gz).text(), "gzip: invalid compression level: 10");
}

TEST(GunzipTest, RejectsBadInput) {
  std::string good;
  ASSERT_FALSE(Gzip(std::string(5000, 'y'), -1, good));
  std::string corrupt = good;
  // The trailer is four CRC bytes and four length bytes, so the sixth byte from the end lies in
  // the CRC.
  corrupt[corrupt.size() - 6] ^= 1;  // CRC
  const struct {
    const char* name;
    std::string data;
    size_t max;
    std::string error;
  } cases[] = {
      {"empty", "", SIZE_MAX, "gzip: empty input"},
      {"not gzip", "plain text", SIZE_MAX, "gzip: invalid header"},
      {"truncated", good.substr(0, good.size() - 5), SIZE_MAX, "unexpected EOF"},
      {"bad checksum", corrupt, SIZE_MAX, "gzip: incorrect data check"},
      {"too large", good, 4999, "gzip: decompressed data exceeds 4999 bytes"},
  };
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(Gunzip(c.data, out, c.max).text(), c.error) << c.name;
  }
}

TEST(GunzipTest, ConcatenatedMembers) {
  std::string a, b, out;
  ASSERT_FALSE(Gzip("first ", -1, a));
  ASSERT_FALSE(Gzip("second", 9, b));
  ASSERT_FALSE(Gunzip(a + b, out));
  EXPECT_EQ(out, "first second");
}

}  // namespace
}  // namespace lk::apiclient
