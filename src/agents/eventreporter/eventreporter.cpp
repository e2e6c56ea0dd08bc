#include "agents/eventreporter/eventreporter.h"

#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "core/select.h"
#include "log/log.h"

namespace lk::eventreporter {
namespace {

std::mutex throttleMu;
std::set<std::string>& throttled() {
  static auto& set = *new std::set<std::string>;  // never destroyed: tasks may outlive main
  return set;
}

bool isThrottled(const std::string& type) {
  std::lock_guard<std::mutex> lk(throttleMu);
  return throttled().count(type) > 0;
}

// The state of one throttled type seen by the running reporter.
struct eventReport {
  std::optional<apiclient::Event> event;  // the pending event
  TimePoint lastSent{};                   // tick of the last send; the epoch at first
};

// Closes the done signal on every way out of ReportEvents.
struct closeOnExit {
  std::optional<Signal>& done;
  ~closeOnExit() {
    if (done) done->close();
  }
};

}  // namespace

void RegisterThrottle(const std::string& type) {
  std::lock_guard<std::mutex> lk(throttleMu);
  throttled().insert(type);
}

void ResetThrottlesForTesting() {
  std::lock_guard<std::mutex> lk(throttleMu);
  throttled().clear();
}

void ReportEvents(apiclient::EventCreator& client, Chan<apiclient::Event> events, Chan<TimePoint> ticks,
                  Duration resendPeriod, std::optional<Signal> done) {
  closeOnExit closer{done};
  std::map<std::string, eventReport> reports;
  bool eventsOpen = true;
  bool ticking = true;

  auto onEvent = [&](std::optional<apiclient::Event> e) {
    if (!e) {
      eventsOpen = false;
      return;
    }
    if (isThrottled(e->Type)) {
      reports[e->Type].event = std::move(*e);  // replaces an older pending one
      return;
    }
    sendEventToAPI(client, *e);
  };
  auto onTick = [&](std::optional<TimePoint> t) {
    if (!t) {
      ticking = false;
      return;
    }
    for (auto& [type, r] : reports) {
      if (!r.event) continue;
      // A pending event that may not go out yet is dropped, not kept.
      if (*t - r.lastSent > resendPeriod) {
        sendEventToAPI(client, *r.event);
        r.lastSent = *t;  // also after a failed send: the next try waits a full period
      }
      r.event.reset();
    }
  };

  // A tick with no throttled event pending has nothing to do: it is taken
  // without waking this task.
  const Chan<TimePoint>::Skip idle = [&reports](const TimePoint&) {
    for (const auto& [type, r] : reports) {
      if (r.event) return false;
    }
    return true;
  };
  Select both;
  both.recv<apiclient::Event>(events, onEvent);
  both.recv<TimePoint>(ticks, onTick, idle);
  while (ticking && eventsOpen) both.wait();
  while (ticking) onTick(ticks.recv_skipping(idle));

  // The ticker stopped: whatever is pending goes out now.
  for (auto& [type, r] : reports) {
    if (!r.event) continue;
    sendEventToAPI(client, *r.event);
    r.event.reset();
  }
}

bool sendEventToAPI(apiclient::EventCreator& client, apiclient::Event& event) {
  const apiclient::Reply reply = client.Create(event);
  if (reply.Err) {
    log::Warnln("error sending event to API:", reply.Err);
    return false;
  }
  log::Printf("created event {}/{} ({})", event.UUID, event.Start, event.Type);
  return true;
}

}  // namespace lk::eventreporter
