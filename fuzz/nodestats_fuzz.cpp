// The node-statistics answer decoder on any body. The agent decodes every
// answer into one response kept across polls, so each input is decoded into
// a response that still holds the previous input's records, and once into a
// fresh one. Checks that both agree (cluster name, node ids, which nodes and
// sections are present, a sample of values), that a failure leaves the
// response empty, and that a second decoding of the same body gives the same
// result. The body fed in two pieces (cut where its first byte says) and a
// byte at a time decodes alike, and the syntax verdict is the scanner's: its
// error when it refuses the body, and never a syntax error when it takes it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/scan.h"
#include "elastic/nodestats/nodes_stats.h"

namespace {

using lk::elastic::NodesStatsResponse;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "nodestats_fuzz: %s\n", what);
  std::abort();
}

// A summary of the decoded records for comparison.
std::string Summary(const NodesStatsResponse& r) {
  std::string s = r.ClusterName + "|";
  for (const auto& [id, node] : r.Nodes) {
    s += id + (node ? ":" : ":null") + "|";
    if (!node) continue;
    s += node->Indices ? "i" : "-";
    if (node->Indices && node->Indices->Get) {
      const auto& g = *node->Indices->Get;
      s += std::to_string(g.Exists) + "," + std::to_string(g.Missing) + "," + std::to_string(g.Total);
    }
    s += node->OS ? "o" : "-";
    if (node->OS && node->OS->CPU && node->OS->CPU->LoadAverage) {
      for (double v : *node->OS->CPU->LoadAverage) s += std::to_string(v) + ",";
    }
    s += node->Process ? "p" + std::to_string(node->Process->CPU.TotalInMillis) : "-";
    s += node->JVM ? "j" : "-";
    if (node->JVM && node->JVM->GC) {
      for (const auto& c : node->JVM->GC->Collectors) s += c ? std::to_string(c->CollectionCount) : "n";
    }
    for (const auto& tp : node->ThreadPool) s += tp ? std::to_string(tp->Queue) + "," : "n,";
    for (const auto& b : node->Breaker) s += b ? std::to_string(b->Tripped) + "," : "n,";
    s += node->FS ? "f" : "-";
    s += node->Transport ? "t" : "-";
    s += node->HTTP ? "h" : "-";
    s += node->ScriptStats ? "s" : "-";
    s += node->Discovery ? "d" : "-";
    s += node->Ingest ? "g" : "-";
    s += "|";
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NodesStatsResponse kept;
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  const lk::Error keptErr = lk::elastic::DecodeNodesStatsResponse(body, kept);
  NodesStatsResponse fresh;
  const lk::Error freshErr = lk::elastic::DecodeNodesStatsResponse(body, fresh);
  if (keptErr.text() != freshErr.text()) Fail("the error depends on the response's previous content");
  if (freshErr && (!fresh.ClusterName.empty() || !fresh.Nodes.empty())) Fail("failed decoding left records");
  if (Summary(kept) != Summary(fresh)) Fail("the records depend on the response's previous content");

  static lk::elastic::NodesStatsDecoder decoder;
  const size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  for (const size_t piece : {cut, size_t{1}}) {
    NodesStatsResponse pieces;
    decoder.Begin(pieces);
    if (piece == cut) {
      decoder.Feed(body.substr(0, cut));
      decoder.Feed(body.substr(cut));
    } else {
      for (size_t i = 0; i < size; ++i) decoder.Feed(body.substr(i, 1));
    }
    const lk::Error err = decoder.Finish();
    if (err.text() != freshErr.text()) Fail("the error depends on how the body was cut");
    if (Summary(pieces) != Summary(fresh)) Fail("the records depend on how the body was cut");
  }

  const lk::Error syntax = lk::json::CheckValid(body);
  if (syntax && freshErr.text() != syntax.text()) Fail("a body the scanner refuses fails otherwise");
  if (!syntax && freshErr && !freshErr.text().starts_with("json: cannot unmarshal")) {
    Fail("a body the scanner takes fails as malformed");
  }
  return 0;
}
