// Decoding query samples off the sniffer link: one QuerySample message of the
// recorded Go stream (../shared/fixtures/gob/samples-mixed.gob) per
// iteration, type definitions already known, reading from memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "apiclient/records.h"
#include "gob/sample_decoder.h"

namespace {

std::string LoadStream() {
  std::filesystem::path dir =
      std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "shared" / "fixtures";
  if (const char* env = std::getenv("LK_FIXTURES_DIR")) dir = env;
  std::ifstream in(dir / "gob" / "samples-mixed.gob", std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The fixture's type definitions once, then its value messages `copies` times.
std::string Repeated(const std::string& s, int copies) {
  std::string types, values;
  size_t pos = 0;
  auto uint = [&] {
    const auto b = static_cast<uint8_t>(s[pos++]);
    if (b < 0x80) return uint64_t{b};
    uint64_t v = 0;
    for (int n = 256 - b; n > 0; --n) v = v << 8 | static_cast<uint8_t>(s[pos++]);
    return v;
  };
  while (pos < s.size()) {
    const size_t start = pos;
    const uint64_t len = uint();
    const size_t body = pos;
    const bool type_def = (uint() & 1) != 0;  // negative id
    pos = body + len;
    (type_def ? types : values) += s.substr(start, pos - start);
  }
  std::string out = types;
  for (int i = 0; i < copies; ++i) out += values;
  return out;
}

class MemorySource : public lk::gob::Source {
 public:
  explicit MemorySource(const std::string& data) : data_(data) {}
  lk::Error Read(char* buf, size_t n, size_t& got) override {
    got = std::min(n, data_.size() - pos_);
    std::memcpy(buf, data_.data() + pos_, got);
    pos_ += got;
    return {};
  }

 private:
  const std::string& data_;
  size_t pos_ = 0;
};

void BM_Gob_DecodeSample(benchmark::State& state) {
  const std::string fixture = LoadStream();
  if (fixture.empty()) return state.SkipWithError("recorded stream not found (../shared/fixtures/gob)");
  const std::string stream = Repeated(fixture, 1000);
  auto src = std::make_unique<MemorySource>(stream);
  auto dec = std::make_unique<lk::gob::SampleDecoder>(*src);
  lk::apiclient::QuerySample sample;
  for (auto _ : state) {
    lk::Error err = dec->Decode(sample);
    if (err) {
      state.PauseTiming();
      if (err.text() != "EOF") return state.SkipWithError(err.text().c_str());
      src = std::make_unique<MemorySource>(stream);
      dec = std::make_unique<lk::gob::SampleDecoder>(*src);
      state.ResumeTiming();
      err = dec->Decode(sample);  // includes the type definitions, once per 4000 messages
    }
    benchmark::DoNotOptimize(sample);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Gob_DecodeSample);

}  // namespace
