// What the agent's node points look like at a UDP sink, for the end-to-end
// tests that need only to know that they flow.
#pragma once

#include <string>
#include <vector>

#include "aggr-receiver/decode.h"
#include "support/udp_sink.h"

namespace lk::e2e {

// Drains `sink` and tells whether any datagram held a node point
// ("es.status.node."); datagrams that do not decode are passed over.
inline bool NodePointsArrived(testing::UdpSink& sink) {
  for (const std::string& d : sink.Drain()) {
    std::vector<telemetry::Observation> obs;
    if (aggrreceiver::DecodeBinary(d, obs)) continue;
    for (const auto& o : obs) {
      if (o.Name.starts_with("es.status.node.")) return true;
    }
  }
  return false;
}

}  // namespace lk::e2e
