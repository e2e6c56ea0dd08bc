// The query digest on any bytes. The first input byte picks the settings
// (maximum length, column stripping, literal protection, stopwords, tag
// delimiters) and whether comments are collected; the rest is the query.
// Checks that the digest stays inside what it may read and write: it is the
// start of the buffer and no longer than the readable part, bytes past that
// part are unchanged, and cutting them off changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/digest/digest.h"
#include "core/digest/settings.h"

namespace {

constexpr size_t kLookAhead = 63;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "digest_fuzz: %s\n", what);
  std::abort();
}

// Applies settings variant `v` (0..4); returns the maximum length.
size_t Configure(int v) {
  static int current = -1;
  static size_t max = 0;
  if (v == current) return max;
  using namespace lk::digest;
  ResetSettings();
  max = 64;
  switch (v) {
    case 0:
      break;
    case 1:
      if (SetColumnStripRegexp(".*")) Fail("strip regexp refused");
      break;
    case 2:
      if (SetPreserveLiteralRegexp("*")) Fail("protect-all refused");
      SetStopwords({"from", "", "?"});
      break;
    case 3:
      if (SetPreserveLiteralRegexp("[a-z]+_?\\d*|x.{0,80}")) Fail("protect regexp refused");
      if (SetColumnStripRegexp("select|update", {"select", "update"})) Fail("strip regexp refused");
      SetDelimiters("=,:;");
      SetDenylistedTags({"secret"});
      break;
    default:
      max = kDefaultMaxLength;
      break;
  }
  SetMaxLength(static_cast<int64_t>(max));
  current = v;
  return max;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace lk::digest;
  if (size == 0) return 0;
  const size_t max = Configure(data[0] % 5);
  const uint32_t mode = (data[0] & 0x80) ? kCollectComments : 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string query = input;
  const Result got = Digest(query, mode);
  const size_t readable = std::min(input.size(), max + kLookAhead);
  if (got.digest.size() > readable) Fail("digest longer than the readable part");
  if (query.size() != input.size()) Fail("query length changed");
  if (query.compare(0, got.digest.size(), got.digest) != 0) Fail("digest is not the start of the buffer");
  if (query.compare(readable, std::string::npos, input, readable) != 0) Fail("bytes past the readable part changed");
  if (input.size() > readable) {
    std::string cut = input.substr(0, readable);
    const Result short_ = Digest(cut, mode);
    if (got.digest != short_.digest || got.comments != short_.comments || got.tags != short_.tags ||
        got.truncated != short_.truncated) {
      Fail("bytes past the readable part changed the result");
    }
  }
  return 0;
}
