// The aggregator sender task: picks the first usable aggregator address and
// runs the sending loop on it.
#pragma once

#include <string>
#include <vector>

#include "aggregator/side_work.h"
#include "core/chan.h"
#include "core/clock.h"
#include "core/telemetry/telemetry.h"

namespace lk::common {

// Tries the URIs in order (a path starting with "/" is a unix-domain socket,
// anything else a UDP host:port): creates a client, writes an empty message
// through it and closes it. The first URI that works is logged as "Using
// aggregator URI <uri>" and gets the binary sender (`binary`) or the plain
// sender, with the process-wide line writer as its logger; this returns when
// that sender returns (the metric queue is closed and drained), after putting
// one token (1) into `senderExited` without waiting. A sender that throws
// puts no token: the exception passes on to the robust runner, which starts
// the selector again.
//
// A failing URI is tried again every 300 ms while less than 4 seconds (on
// `clock`) have passed since the start; the budget is shared by the whole
// list, so once it is spent each remaining URI gets one attempt. A given-up
// URI is logged as "Ignoring aggregator URI <uri>: <error>". When none works
// the process ends through log::Fatalln("No valid aggregator URIs").
//
// Holds the check-in state "aggregator.SendToAggregator" from the start and
// exits it on every way out. Exceptions of the sender pass through. `side`
// runs on the chosen sender's thread (aggregator::SideWork), each time a
// sender starts.
void SendToAggregator(const std::vector<std::string>& uris, bool binary,
                      const std::string& agentName, Chan<telemetry::Sample> metrics,
                      Chan<int> senderExited, Clock& clock = RealClock(),
                      const aggregator::SideWork& side = {});

}  // namespace lk::common
