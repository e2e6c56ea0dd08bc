// The connection to the node: the driver with this agent's defaults,
// retried while the node does not answer.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include "core/chan.h"
#include "core/clock.h"
#include "es_metrics/driver.h"

namespace lk::es_metrics {

// Pauses between attempts while the node does not answer; the last one
// repeats.
inline constexpr std::array<Duration, 4> kRetryTable = {std::chrono::seconds(5), std::chrono::seconds(10),
                                                        std::chrono::seconds(30), std::chrono::seconds(61)};

// The node this agent watches unless told otherwise.
ConnParams DefaultConnParams();

using GetDBFunc = std::function<Error(const ConnParams&, std::shared_ptr<elastic::Client>&)>;

// Connects to the node of `params` with `getdb` (getDB by default), retrying
// after each failure with the pauses of kRetryTable and logging a warning per
// failure. Returns the client, or null when `exitRequest` is closed first
// (also during a pause). Runs in the caller's thread.
std::shared_ptr<elastic::Client> connectToDB(Signal exitRequest, const ConnParams& params = DefaultConnParams(),
                                             Clock& clock = RealClock(), GetDBFunc getdb = nullptr);

}  // namespace lk::es_metrics
