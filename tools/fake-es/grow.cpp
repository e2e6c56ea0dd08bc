/*
 * Enlarges a statistics answer by splicing text rather than through a JSON tree. GrowStats first
 * has Advance compact the text, which lets ObjectStart find members by plain string search and
 * ObjectEnd match brackets, then generates pipelines and transport actions in turn and inserts
 * them into the first node. The generators draw from one Numbers object that starts from a fixed
 * state, so adding, removing or reordering a draw changes what is generated after it.
 */
#include "fake-es/grow.h"

#include <cstdint>

#include "fake-es/advance.h"

namespace lk::fake_es {
namespace {

// A fixed sequence of pseudo-random numbers (splitmix64), so that every call
// generates the same answer.
class Numbers {
 public:
  uint64_t Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // `limit` must not be 0; Below(100) gives "0" to "99".
  std::string Below(uint64_t limit) { return std::to_string(Next() % limit); }

 private:
  uint64_t state_ = 0x5eed;
};

constexpr const char* kPipelines[] = {
    "logs-system.auth", "logs-system.syslog", "logs-nginx.access", "logs-nginx.error", "metrics-system.cpu",
    "metrics-system.memory", "metrics-kubernetes.pod", "metrics-kubernetes.container", "logs-aws.cloudtrail",
    "logs-endpoint.events.process", "traces-apm", "logs-elastic_agent.filebeat", "metrics-elastic_agent.metricbeat",
    "logs-fleet_server.output_health", ".fleet_final_pipeline"};
constexpr const char* kProcessors[] = {"set", "rename", "remove", "date", "grok", "script", "pipeline",
                                       "geoip", "user_agent", "convert", "dissect", "append"};
constexpr const char* kActions[] = {
    "indices:data/read/search[phase/query]", "indices:data/read/search[phase/fetch/id]",
    "indices:data/write/bulk[s]", "indices:data/write/bulk[s][r]", "indices:monitor/stats[n]",
    "cluster:monitor/nodes/stats[n]", "cluster:monitor/nodes/info[n]", "internal:cluster/coordination/join/ping",
    "internal:coordination/fault_detection/leader_check", "internal:coordination/fault_detection/follower_check",
    "indices:admin/seq_no/global_checkpoint_sync[r]", "indices:admin/refresh[s][r]", "cluster:monitor/state",
    "indices:data/read/field_caps[n]", "internal:transport/handshake"};

// {"count":N,"time_in_millis":N,"current":0,"failed":N}
std::string Counters(Numbers& n) {
  return R"({"count":)" + n.Below(10000000) + R"(,"time_in_millis":)" + n.Below(1000000) +
         R"(,"current":0,"failed":)" + n.Below(100) + "}";
}

// Index 16 gives "logs-system.syslog-8.1.2": entry 1 of the 15 base names, 16 / 15 = 1 and 16 % 7
// = 2. The quotient goes up each time the list wraps, so no two indexes share a name and the
// generated keys stay distinct.
std::string Pipeline(Numbers& n, size_t i) {
  std::string out = "\"" + std::string(kPipelines[i % std::size(kPipelines)]) + "-8." + std::to_string(i / 15) + "." +
                    std::to_string(i % 7) + R"(":)";
  std::string counters = Counters(n);
  counters.pop_back();
  out += counters + R"(,"ingested_as_first_pipeline_in_bytes":)" + n.Below(1ULL << 40) +
         R"(,"produced_as_first_pipeline_in_bytes":)" + n.Below(1ULL << 40) + R"(,"processors":[)";
  const size_t processors = 4 + n.Next() % 8;
  for (size_t p = 0; p < processors; ++p) {
    const std::string type = kProcessors[n.Next() % std::size(kProcessors)];
    if (p > 0) out += ',';
    out += "{\"" + type + "\":{\"type\":\"" + type + "\",\"stats\":" + Counters(n) + "}}";
  }
  return out + "]}";
}

// A size histogram as Elasticsearch 8 writes it: the buckets from the first
// to the last that is not empty, powers of two apart.
std::string SizeHistogram(Numbers& n) {
  // `first` is 0 to 7 and `last` is 4 to 11 above it, so there are 5 to 12 buckets and the largest
  // shift is 18.
  const int first = static_cast<int>(n.Next() % 8);
  const int last = first + 4 + static_cast<int>(n.Next() % 8);
  std::string out = "[";
  for (int b = first; b <= last; ++b) {
    if (b > first) out += ',';
    out += '{';
    // Bucket 3 runs from 4 up to but not including 8; bucket 0 has no lower bound and holds only
    // sizes below 1.
    if (b > 0) out += R"("ge_bytes":)" + std::to_string(1ULL << (b - 1)) + ",";
    out += R"("lt_bytes":)" + std::to_string(1ULL << b) + R"(,"count":)" + n.Below(1000000) + "}";
  }
  return out + "]";
}

std::string Action(Numbers& n, size_t i) {
  std::string name = kActions[i % std::size(kActions)];
  if (i >= std::size(kActions)) name += "/" + std::to_string(i / std::size(kActions));
  std::string out = "\"" + name + "\":{";
  for (const char* side : {"requests", "responses"}) {
    if (side[2] == 's') out += ',';  // "responses" after "requests"
    out += "\"" + std::string(side) + R"(":{"count":)" + n.Below(100000000) + R"(,"total_size_in_bytes":)" +
           n.Below(1ULL << 40) + R"(,"histogram":)" + SizeHistogram(n) + "}";
  }
  return out + "}";
}

std::string TimeHistogram(Numbers& n) {
  std::string out = "[";
  // Bucket 0 has only "lt_millis":1 and bucket 16 only "ge_millis":32768. At least one bound is
  // always written, so "count" can always start with a comma.
  for (int b = 0; b <= 16; ++b) {
    if (b > 0) out += ',';
    out += '{';
    if (b > 0) out += R"("ge_millis":)" + std::to_string(1ULL << (b - 1));
    if (b < 16) out += std::string(b > 0 ? "," : "") + R"("lt_millis":)" + std::to_string(1ULL << b);
    out += R"(,"count":)" + n.Below(10000000) + "}";
  }
  return out + "]";
}

// The position just after the '{' that opens the member `key` ("name":{)
// at or after `from`; npos when there is none.
size_t ObjectStart(const std::string& json, std::string_view key, size_t from) {
  // Works only on compact JSON, since a space after the colon would defeat the match. The opening
  // quote keeps "nodes" from matching inside "_nodes".
  const std::string needle = "\"" + std::string(key) + "\":{";
  const size_t at = json.find(needle, from);
  return at == std::string::npos ? at : at + needle.size();
}

// The position of the '}' that closes the object whose content starts at
// `start`.
size_t ObjectEnd(const std::string& json, size_t start) {
  // Starts at 1 because `start` is already past the opening brace. One counter serves both braces
  // and brackets, which is enough for text that has been parsed as valid JSON.
  int depth = 1;
  bool inString = false;
  for (size_t i = start; i < json.size(); ++i) {
    const char c = json[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i;
    }
  }
  return std::string::npos;
}

}  // namespace

Error GrowStats(std::string_view stats, size_t targetBytes, std::string& out) {
  std::string compact;
  if (Error err = Advance(stats, 0, compact)) return err;
  const size_t nodes = ObjectStart(compact, "nodes", 0);
  // The first ":{" after the start of "nodes" follows the first node's id; adding 2 steps past it
  // into that node's members.
  const size_t node = nodes == std::string::npos ? nodes : compact.find(":{", nodes);
  const size_t nodeEnd = node == std::string::npos ? node : ObjectEnd(compact, node + 2);
  const size_t ingest = ObjectStart(compact, "ingest", node);
  const size_t transport = ObjectStart(compact, "transport", node);
  // npos is the largest size_t, so these comparisons also catch a member that was not found.
  if (nodeEnd == std::string::npos || ingest > nodeEnd || transport > nodeEnd) {
    return Error("the answer has no node with \"ingest\" and \"transport\" objects");
  }
  const size_t ingestEnd = ObjectEnd(compact, ingest);
  size_t pipelines = ObjectStart(compact, "pipelines", ingest);
  const bool havePipelines = pipelines < ingestEnd;
  // Without "pipelines", the whole member is inserted at the start of "ingest" instead.
  if (!havePipelines) pipelines = ingest;

  Numbers n;
  std::string addedPipelines, addedActions;
  std::string transportHead = R"("inbound_handling_time_histogram":)" + TimeHistogram(n) +
                              R"(,"outbound_handling_time_histogram":)" + TimeHistogram(n) + R"(,"actions":{)";
  const size_t fixed = compact.size() + transportHead.size() + 3 + (havePipelines ? 1 : 16);
  // Even turns add a pipeline and odd ones an action, each numbered by i / 2, so both lists run 0,
  // 1, 2 without gaps. When the target is already met nothing is added here, but the histograms
  // and an empty "actions" still go in below.
  for (size_t i = 0; fixed + addedPipelines.size() + addedActions.size() < targetBytes; ++i) {
    if (i % 2 == 0) {
      if (!addedPipelines.empty()) addedPipelines += ',';
      addedPipelines += Pipeline(n, i / 2);
    } else {
      if (!addedActions.empty()) addedActions += ',';
      addedActions += Action(n, i / 2);
    }
  }

  // Insert from the back, so that the earlier positions stay valid.
  struct Insertion {
    size_t at;
    std::string text;
  } first{pipelines, ""}, second{transport, ""};
  if (!addedPipelines.empty()) {
    // The new text goes in front of the existing members, so it needs a trailing comma unless the
    // object is empty.
    const std::string sep = compact[pipelines] == '}' ? "" : ",";
    first.text = havePipelines ? addedPipelines + sep : R"("pipelines":{)" + addedPipelines + "}" + sep;
  }
  second.text = transportHead + addedActions + "}" + (compact[transport] == '}' ? "" : ",");
  // "ingest" and "transport" may come in either order; `second` has to be the later one.
  if (first.at > second.at) std::swap(first, second);
  out = compact;
  out.insert(second.at, second.text);
  out.insert(first.at, first.text);
  return Error();
}

}  // namespace lk::fake_es
