// The sniffer's sample stream (gob) as the sample link reads it: values are
// decoded until the first error that is not a skipped record. Checks that
// - every decoded sample can be written for the hosted API (its Plan is
//   valid JSON, no float without a JSON form);
// - a skipped record leaves the sample empty;
// - the stream decodes the same whatever sizes the Source reads in;
// - after a fatal error every later call returns the same error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/records.h"
#include "core/json/writer.h"
#include "gob/sample_decoder.h"

namespace {

// Serves the input in reads of at most `chunk` bytes.
class ChunkedSource : public lk::gob::Source {
 public:
  ChunkedSource(std::string_view data, size_t chunk) : data_(data), chunk_(chunk) {}
  lk::Error Read(char* buf, size_t n, size_t& got) override {
    got = std::min({n, chunk_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, got);
    pos_ += got;
    return lk::Error();
  }

 private:
  std::string_view data_;
  size_t chunk_;
  size_t pos_ = 0;
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "gob_fuzz: %s\n", what.c_str());
  std::abort();
}

// The JSON of every sample, then the closing error's text.
std::vector<std::string> DecodeAll(std::string_view data, size_t chunk) {
  ChunkedSource src(data, chunk);
  lk::gob::SampleDecoder dec(src);
  std::vector<std::string> out;
  for (;;) {
    lk::apiclient::QuerySample s;
    lk::Error err = dec.Decode(s);
    if (err && err.code() == lk::gob::kErrRecordSkipped) {
      if (s.Query != 0 || s.Plan || !s.Text.empty()) Fail("a skipped record left data behind");
      out.push_back("skipped: " + err.text());
      continue;
    }
    if (err) {
      lk::apiclient::QuerySample again;
      if (dec.Decode(again).text() != err.text()) Fail("a later call returned another error");
      out.push_back("error: " + err.text());
      return out;
    }
    lk::json::Writer w;
    lk::apiclient::WriteJSON(w, s);
    if (w.error()) Fail("decoded sample cannot be written: " + w.error().text());
    out.push_back(w.str());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto whole = DecodeAll(in, 1 << 16);
  // A second pass in small reads, its size taken from the input's length.
  const auto pieces = DecodeAll(in, 1 + size % 7);
  if (whole != pieces) Fail("decoding depends on the read sizes");
  return 0;
}
