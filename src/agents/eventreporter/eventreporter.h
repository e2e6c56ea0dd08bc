// eventreporter: delivers the events that tasks post to a queue to the hosted
// API. Events of most types go out as they arrive; types registered as
// throttled are held back and sent at most once per resend period (only the
// newest event of such a type seen before a tick counts, and it is dropped
// when its type was sent less than a period before that tick).
//
// Thread safety: RegisterThrottle may be called from any thread. ReportEvents
// runs in, and owns its state for, the calling task; any task may post into
// its events queue.
#pragma once

#include <optional>
#include <string>

#include "apiclient/client.h"
#include "apiclient/records.h"
#include "core/chan.h"
#include "core/clock.h"

namespace lk::eventreporter {

// Adds `type` to the process-wide set of throttled event types. Meant to run
// before ReportEvents starts.
void RegisterThrottle(const std::string& type);
// Empties the throttled set (tests).
void ResetThrottlesForTesting();

// Runs until `ticks` is closed: sends unthrottled events at once, pending
// throttled events at the ticks (each tick carries its time), and every event
// still pending when `ticks` ends. A closed `events` queue is no longer
// watched; ticks are still handled. A tick while no throttled event is
// pending is taken without waking the task. `done`, when given, is closed on
// the way out. `client` must outlive the call.
void ReportEvents(apiclient::EventCreator& client, Chan<apiclient::Event> events, Chan<TimePoint> ticks,
                  Duration resendPeriod, std::optional<Signal> done);

// Sends one event (no retry). A failure is logged at WARN
// ("error sending event to API: <error>"), a success at INFO
// ("created event <uuid>/<start> (<type>)"). Returns whether it was sent.
bool sendEventToAPI(apiclient::EventCreator& client, apiclient::Event& event);

}  // namespace lk::eventreporter
