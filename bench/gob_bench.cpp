// Decoding query samples off the sniffer link: one QuerySample message of the
// recorded Go stream (../shared/fixtures/gob/samples-mixed.gob) per
// iteration, type definitions already known, reading from memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "apiclient/records.h"
#include "fixture.h"
#include "gob/sample_decoder.h"
#include "support/gob_stream.h"

namespace {

// The fixture's type definitions once, then its value messages `copies` times.
std::string Repeated(const std::string& s, int copies) {
  const lk::testing::GobStreamParts parts = lk::testing::SplitGobStream(s);
  std::string values;
  for (const std::string& v : parts.values) values += v;
  std::string out = parts.definitions;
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
  const std::string fixture = lk::bench::ReadFixture("gob/samples-mixed.gob");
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
