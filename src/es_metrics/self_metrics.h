// The agent's self-metric routines (sys) as side work of the aggregator
// sender: both run on the sender's thread and hand their samples straight to
// it, so a second costs them no wake-up of their own and the sender none for
// their samples.
//
//   "GetApiTraffic": check-in state and shared-ticker subscription of that
//     name; each tick gives a sys::ApiTraffic sample, then the state is set
//     OK. Ticks the sender is too busy to take are lost and counted by the
//     ticker as for any subscription. When the tick queue closes (the ticker
//     stopped) the routine unsubscribes and exits its state.
//   "GetMissedMultiticks": check-in state and dry subscription of that name;
//     a timer of its own, on whole seconds, gives a sys::MissedTicks sample
//     over the shared ticker. Once the ticker is seen stopped the routine
//     stops its timer, unsubscribes and exits its state.
//
// Each sender start takes new check-in states and subscriptions; a sender
// that ends first ends them with it. What the routines remember (the API
// totals already reported, the lost ticks already seen) lives in the
// returned work, so it carries over a sender's restart. One sender runs at a
// time. `clock` must outlive the senders.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "aggregator/side_work.h"
#include "core/clock.h"
#include "core/polytick/polytick.h"

namespace lk::es_metrics {

aggregator::SideWork SelfMetrics(uint64_t hostId, std::string agentName, std::shared_ptr<polytick::Ticker> ticker,
                                 Clock& clock = RealClock());

}  // namespace lk::es_metrics
