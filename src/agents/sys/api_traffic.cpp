/*
 * Turns the counts from GetStats into one sample per tick. The constructor interns the fixed
 * names, and Next puts the totals as read and works out growth from the values kept since the
 * previous call. Endpoint names are interned when first seen and then looked up in a map, so later
 * ticks build no strings for them.
 */
#include <utility>

#include "agents/sys/points.h"
#include "agents/sys/sys.h"
#include "apiclient/client.h"

namespace lk::sys {

// Members are initialised in the order the class declares them, so prefix_ must stay declared
// ahead of the names built from it.
ApiTraffic::ApiTraffic(uint64_t hostId, const std::string& agentName)
    : hostId_(hostId),
      prefix_("agents." + telemetry::ScrubMetricNameComponent(agentName) + ".api."),
      reqTotal_(InternName(prefix_ + "total.req_count")),
      bytesTotal_(InternName(prefix_ + "total.bytes_sent")),
      allReq_(InternName("agents.all.api.total.req_count")),
      allBytes_(InternName("agents.all.api.total.bytes_sent")) {}

telemetry::Sample ApiTraffic::Next(TimePoint tick) {
  using telemetry::kTypeCount;
  using telemetry::kTypeRunningTotal;
  const apiclient::Stats stats = apiclient::GetStats();
  telemetry::Sample sample;
  sample.Host = hostId_;
  sample.Timestamp = ts::Of(tick);
  sample.Points.reserve(4 + stats.BytesByEndpoint.size());
  PutInterned(sample, reqTotal_, static_cast<double>(stats.Requests), kTypeRunningTotal);
  PutInterned(sample, bytesTotal_, static_cast<double>(stats.Bytes), kTypeRunningTotal);
  // The test also keeps the unsigned subtraction from wrapping. Totals of 500, 500 and 800 on the
  // first three ticks put 500, nothing and 300.
  if (stats.Bytes > lastBytes_) {
    PutInterned(sample, allBytes_, static_cast<double>(stats.Bytes - lastBytes_), kTypeCount);
    lastBytes_ = stats.Bytes;
  }
  if (stats.Requests > lastReq_) {
    PutInterned(sample, allReq_, static_cast<double>(stats.Requests - lastReq_), kTypeCount);
    lastReq_ = stats.Requests;
  }
  for (const auto& [endpoint, bytes] : stats.BytesByEndpoint) {
    auto it = endpointNames_.find(endpoint);
    if (it == endpointNames_.end()) {
      const std::string name = prefix_ + telemetry::ScrubMetricNameComponent(endpoint) + ".bytes_sent";
      it = endpointNames_.emplace(endpoint, &InternName(name)).first;
    }
    PutInterned(sample, *it->second, static_cast<double>(bytes), kTypeRunningTotal);
  }
  return sample;
}

}  // namespace lk::sys
