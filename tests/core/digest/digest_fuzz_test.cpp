// Random and odd inputs: every byte value, lengths around the maximum length
// and its look-ahead, token soups that open lists, comments, literals and
// subqueries without closing them. Run under AddressSanitizer (and the
// scanner's debug assertions) this shows that no input makes the digest read
// or write outside the query.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/digest/digest.h"
#include "core/digest/settings.h"

namespace lk::digest {
namespace {

constexpr size_t kMax = 64;
constexpr size_t kLookAhead = 63;

const char *const kTokens[] = {
    "select", "SELECT", "from",  "insert", "update", "set", "where", "explain", "values", "value",    "field", "in",
    "null",   "true",   "false", "is",     "not",    "(",   ")",     "(select", "in (",   "values (", "/*",    "*/",
    "--",     "-- ",    "'",     "\"",     "`",      "\\",  ";",     "; ",      ",",      ".",        "=",     "!=",
    ":=",     "<",      ">",     "+",      "-",      "*",   "?",     "0x",      "0b",     "1",        "12",    "1.5e3",
    "1e",     ".5",     "x'",    "B'",     "_",      "$",   "a_b1",  "ab12",    "t_ab1",  "app=x",    "[k=v]", " ",
    "\t",     "\n",     "\xa0",  "\xff",   "\x7f",   "",  // "": a NUL byte
};

std::string RandomBytes(std::mt19937 &rng, size_t len) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::string s(len, '\0');
  for (char &c : s) c = static_cast<char>(byte(rng));
  return s;
}

std::string TokenSoup(std::mt19937 &rng, size_t len) {
  std::uniform_int_distribution<size_t> pick(0, std::size(kTokens) - 1);
  std::string s;
  while (s.size() < len) {
    const size_t i = pick(rng);
    s += i + 1 == std::size(kTokens) ? std::string(1, '\0') : std::string(kTokens[i]);
  }
  s.resize(len);
  return s;
}

void Configure(int variant) {
  ResetSettings();
  SetMaxLength(kMax);
  switch (variant) {
    case 1:
      ASSERT_FALSE(SetColumnStripRegexp(".*"));
      break;
    case 2:
      ASSERT_FALSE(SetPreserveLiteralRegexp("*"));
      SetStopwords({"from", "", "?"});
      break;
    case 3:
      ASSERT_FALSE(SetPreserveLiteralRegexp("[a-z]+_?\\d*|x.{0,80}"));
      ASSERT_FALSE(SetColumnStripRegexp("select|update", {"select", "update"}));
      SetDelimiters("=,:;");
      break;
    default:
      break;
  }
}

// Digests `input` and checks what holds for any input: the digest is the
// start of the buffer and never longer than what may be read, and bytes past
// the look-ahead make no difference.
void CheckOne(const std::string &input) {
  std::string query = input;
  const Result got = Digest(query, kCollectComments);
  const size_t readable = std::min(input.size(), kMax + kLookAhead);
  ASSERT_LE(got.digest.size(), readable);
  ASSERT_EQ(query.size(), input.size());
  ASSERT_EQ(query.compare(0, got.digest.size(), got.digest), 0);
  if (input.size() > readable) {
    std::string cut = input.substr(0, readable);
    const Result short_ = Digest(cut, kCollectComments);
    EXPECT_EQ(got.digest, short_.digest);
    EXPECT_EQ(got.comments, short_.comments);
    EXPECT_EQ(got.tags, short_.tags);
    EXPECT_EQ(got.truncated, short_.truncated);
  }
}

TEST(DigestFuzzTest, OddInputsStayInsideTheBuffer) {
  std::mt19937 rng(20240601);
  for (int variant = 0; variant < 4; ++variant) {
    Configure(variant);
    for (size_t len = 0; len <= kMax + kLookAhead + 16; ++len) {
      for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(testing::Message() << "variant " << variant << " length " << len << " round " << round);
        CheckOne(RandomBytes(rng, len));
        CheckOne(TokenSoup(rng, len));
        if (HasFatalFailure()) return;
      }
    }
  }
  ResetSettings();
}

}  // namespace
}  // namespace lk::digest
