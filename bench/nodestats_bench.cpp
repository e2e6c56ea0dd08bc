// The collector's per-tick work on a recorded answer of an Elasticsearch
// 7.13.1 node (Arg 0; 18 KB) and on the same grown to an Elasticsearch 8
// node's size (Arg 1; 283 KB of mostly ingest pipelines and transport
// actions): decoding it into the records and building its sample, side by
// side with simdjson's own full parse of the same document. Decoders are
// reused across iterations, as the collector reuses its own.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <string>

#include "elastic/nodestats/nodes_stats.h"
#include "es_metrics/catalogue.h"
#include "fake-es/grow.h"
#include "fixture.h"

namespace {

const std::string& Answer(int64_t large = 0) {
  static const std::string answer = lk::bench::ReadFixture("es-nodestats/7.13.1.json");
  static const std::string grown = [] {
    std::string out;
    return answer.empty() || lk::fake_es::GrowStats(answer, 283000, out) ? std::string() : out;
  }();
  return large ? grown : answer;
}

// simdjson parsing the whole document into its DOM.
void BM_NodeStats_SimdjsonParse(benchmark::State& state) {
  const std::string& body = Answer(state.range(0));
  if (body.empty()) return state.SkipWithError("recorded answer not found (../shared/fixtures)");
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element doc;
    if (parser.parse(body).get(doc)) return state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_NodeStats_SimdjsonParse)->Arg(0)->Arg(1);

// Decoding into a response kept across iterations.
void BM_NodeStats_Decode(benchmark::State& state) {
  const std::string& body = Answer(state.range(0));
  if (body.empty()) return state.SkipWithError("recorded answer not found (../shared/fixtures)");
  lk::elastic::NodesStatsResponse resp;
  for (auto _ : state) {
    if (lk::elastic::DecodeNodesStatsResponse(body, resp)) return state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(resp);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_NodeStats_Decode)->Arg(0)->Arg(1);

// Decoding the answer fed in 16 KiB pieces, as the transport hands them
// over, into a response and a decoder kept across iterations.
void BM_NodeStats_DecodeInPieces(benchmark::State& state) {
  const std::string& body = Answer(state.range(0));
  if (body.empty()) return state.SkipWithError("recorded answer not found (../shared/fixtures)");
  constexpr size_t kPiece = 16 << 10;
  lk::elastic::NodesStatsResponse resp;
  lk::elastic::NodesStatsDecoder decoder;
  for (auto _ : state) {
    decoder.Begin(resp);
    for (size_t i = 0; i < body.size(); i += kPiece) decoder.Feed(std::string_view(body).substr(i, kPiece));
    if (decoder.Finish()) return state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(resp);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_NodeStats_DecodeInPieces)->Arg(0)->Arg(1);

// One tick: decode, then build a new sample (and let it go, as the sender
// eventually does).
void BM_NodeStats_DecodeAndBuildSample(benchmark::State& state) {
  const std::string& body = Answer(state.range(0));
  if (body.empty()) return state.SkipWithError("recorded answer not found (../shared/fixtures)");
  lk::elastic::NodesStatsResponse resp;
  size_t points = 0;
  for (auto _ : state) {
    if (lk::elastic::DecodeNodesStatsResponse(body, resp)) return state.SkipWithError("decode failed");
    lk::telemetry::Sample sample;
    lk::es_metrics::fillSample(*resp.Nodes.front().second, sample);
    points = sample.Points.size();
    benchmark::DoNotOptimize(sample);
  }
  state.counters["points"] = static_cast<double>(points);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_NodeStats_DecodeAndBuildSample)->Arg(0)->Arg(1);

// Building the sample alone, from a decoded answer.
void BM_NodeStats_BuildSample(benchmark::State& state) {
  const std::string& body = Answer();
  lk::elastic::NodesStatsResponse resp;
  if (body.empty() || lk::elastic::DecodeNodesStatsResponse(body, resp)) {
    return state.SkipWithError("recorded answer not found (../shared/fixtures)");
  }
  for (auto _ : state) {
    lk::telemetry::Sample sample;
    lk::es_metrics::fillSample(*resp.Nodes.front().second, sample);
    benchmark::DoNotOptimize(sample);
  }
}
BENCHMARK(BM_NodeStats_BuildSample);

}  // namespace
