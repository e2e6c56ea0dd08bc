// Per-second sending path: one sample of ~230 node statistics prepared
// (self-metric), flattened, encoded and handed to a client that discards
// the bytes, in each of the three message forms.
#include <benchmark/benchmark.h>

#include <string>

#include "aggregator/client.h"
#include "aggregator/sender_state.h"
#include "core/telemetry/telemetry.h"

namespace {

using lk::aggregator::SenderState;

class NullClient final : public lk::aggregator::Client {
 public:
  std::string Addr() override { return "null"; }
  lk::Error Close() override { return {}; }
  bool IsPacketOriented() override { return true; }
  void Reset() override {}
  lk::Error Write(std::string_view data, std::int64_t& written) override {
    benchmark::DoNotOptimize(data.data());
    written = static_cast<std::int64_t>(data.size());
    ++writes;
    return {};
  }
  std::int64_t writes = 0;
};

lk::telemetry::Sample NodeSample() {
  lk::telemetry::Sample s;
  s.Host = 1234567890123ULL;
  s.Timestamp = 1700000000u;
  for (int i = 0; i < 230; ++i) {
    s.Points.Put(
        {"es.status.node.indices.section_" + std::to_string(i % 16) + ".stat_" + std::to_string(i),
         static_cast<double>(i) * 1048576.25, lk::telemetry::kTypeRunningTotal});
  }
  return s;
}

// range(0): 0 plain lines in datagrams, 508 binary datagrams, 7735 binary stream messages.
void BM_SendSample(benchmark::State& state) {
  const auto form = static_cast<std::size_t>(state.range(0));
  NullClient client;
  SenderState sender(client, nullptr, "bench", "lk-es-metrics",
                     form == 0 ? lk::aggregator::kPlainBufferSize : form);
  lk::telemetry::Sample s = NodeSample();
  for (auto _ : state) {
    // The self-metric replaces itself after the first round: the sample stays the same size.
    sender.Prepare(s);
    if (form == 0) {
      sender.SendPlain(s);
    } else {
      sender.SendBinary(s);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * s.Points.size()));
  state.counters["writes/sample"] =
      benchmark::Counter(static_cast<double>(client.writes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SendSample)->Arg(0)->Arg(508)->Arg(7735);

}  // namespace
