#include <chrono>
#include <map>
#include <optional>
#include <utility>

#include "agents/sys/points.h"
#include "agents/sys/sys.h"
#include "apiclient/client.h"

namespace lk::sys {

void GetApiTraffic(Chan<telemetry::Sample> metrics, uint64_t hostId, const std::string& agentName,
                   Chan<TimePoint> ticks, checkin::State& state) {
  using telemetry::kTypeCount;
  using telemetry::kTypeRunningTotal;
  const std::string prefix = "agents." + telemetry::ScrubMetricNameComponent(agentName) + ".api.";
  const telemetry::MetricName& reqTotal = InternName(prefix + "total.req_count");
  const telemetry::MetricName& bytesTotal = InternName(prefix + "total.bytes_sent");
  const telemetry::MetricName& allReq = InternName("agents.all.api.total.req_count");
  const telemetry::MetricName& allBytes = InternName("agents.all.api.total.bytes_sent");
  std::map<std::string, const telemetry::MetricName*, std::less<>> endpointNames;
  uint64_t lastReq = 0;
  uint64_t lastBytes = 0;

  while (std::optional<TimePoint> tick = ticks.recv()) {
    const apiclient::Stats stats = apiclient::GetStats();
    telemetry::Sample sample;
    sample.Host = hostId;
    sample.Timestamp = ts::Of(*tick);
    sample.Points.reserve(4 + stats.BytesByEndpoint.size());
    PutInterned(sample, reqTotal, static_cast<double>(stats.Requests), kTypeRunningTotal);
    PutInterned(sample, bytesTotal, static_cast<double>(stats.Bytes), kTypeRunningTotal);
    if (stats.Bytes > lastBytes) {
      PutInterned(sample, allBytes, static_cast<double>(stats.Bytes - lastBytes), kTypeCount);
      lastBytes = stats.Bytes;
    }
    if (stats.Requests > lastReq) {
      PutInterned(sample, allReq, static_cast<double>(stats.Requests - lastReq), kTypeCount);
      lastReq = stats.Requests;
    }
    for (const auto& [endpoint, bytes] : stats.BytesByEndpoint) {
      auto it = endpointNames.find(endpoint);
      if (it == endpointNames.end()) {
        const std::string name = prefix + telemetry::ScrubMetricNameComponent(endpoint) + ".bytes_sent";
        it = endpointNames.emplace(endpoint, &InternName(name)).first;
      }
      PutInterned(sample, *it->second, static_cast<double>(bytes), kTypeRunningTotal);
    }
    if (!metrics.send(std::move(sample))) return;
    state.Ok();
  }
}

}  // namespace lk::sys
