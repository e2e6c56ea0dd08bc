// Binary messages as the agent's encoder makes them, for the receiver's tests.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "aggregator/encode.h"

namespace lk::aggrreceiver::testing {

// Every message the encoder makes of `obs` with a buffer of `capacity` bytes.
inline std::vector<std::string> EncodeAll(const std::vector<telemetry::Observation>& obs,
                                          size_t capacity) {
  std::vector<std::string> msgs;
  std::vector<char> buf(capacity);
  std::span<const telemetry::Observation> rest(obs);
  while (!rest.empty()) {
    const auto r = aggregator::encodeObservationsBinbuf(rest, buf);
    if (r.consumed == 0) break;
    msgs.emplace_back(r.message);
    rest = rest.subspan(r.consumed);
  }
  return msgs;
}

}  // namespace lk::aggrreceiver::testing
