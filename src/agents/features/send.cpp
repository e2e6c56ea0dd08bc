#include <map>
#include <mutex>

#include "agents/features/features.h"
#include "agents/features/package.h"
#include "core/detail.h"
#include "core/ts/ts.h"
#include "log/log.h"

namespace lk::features {
namespace {

using apiclient::AgentFeature;

// Publishing delays, in seconds.
constexpr ts::Ts kInitialDelay = 15;
constexpr ts::Ts kInterval = 15;
constexpr ts::Ts kSettleDelay = 3;
constexpr ts::Ts kRetryDelay = 37;

// Whether the service would show `now` differently from `before`
// (description and time do not count).
bool Differs(const AgentFeature& before, const AgentFeature& now) {
  return before.State != now.State || before.Severity != now.Severity || before.StateExtra != now.StateExtra ||
         before.Attributes != now.Attributes;
}

std::string Detail(const AgentFeature& f) {
  return text::DetailRecord("apiclient.AgentFeature")
      .Field("Name", f.Name)
      .Field("Description", f.Description)
      .Field("State", f.State)
      .Field("Severity", f.Severity)
      .Field("StateExtra", f.StateExtra)
      .Field("Attributes", f.Attributes)
      .Field("Ts", f.Ts)
      .String();
}

std::string Detail(const std::vector<AgentFeature>& list) {
  return text::DetailList("apiclient.AgentFeature", list, [](const AgentFeature& f) { return Detail(f); });
}

}  // namespace

void SendLoop(const std::string& agent, uint64_t hostId, Publisher publish, Chan<TimePoint> ticks) {
  detail::Package& p = detail::Pkg();
  ts::Ts next;
  {
    std::lock_guard<std::mutex> lk(p.mu);
    next = ts::Now(*p.clock) + kInitialDelay;
  }
  // Set by a tick that came due while nothing had changed: the next change
  // is then held for the settle delay.
  bool settling = false;
  std::map<std::string, AgentFeature> published;  // by name

  // A tick before `next` does nothing, and one that finds nothing changed
  // only starts the quiet spell: both are taken here, at the send, without
  // waking this task. The test runs under the tick queue's lock, in the
  // ticker's thread while this task waits (in this one while it takes queued
  // ticks), so `next` and `settling` need no lock of their own: this task
  // changes them only outside recv_skipping.
  const Chan<TimePoint>::Skip idle = [&next, &settling, &p](const TimePoint& t) {
    if (ts::Of(t) < next) return true;
    if (p.changed) return false;
    settling = true;
    return true;
  };
  while (const auto tick = ticks.recv_skipping(idle)) {
    const ts::Ts t = ts::Of(*tick);
    std::vector<AgentFeature> list;
    {
      std::lock_guard<std::mutex> lk(p.mu);
      if (!p.changed) {
        settling = true;
        continue;
      }
      if (settling) {
        // A change after a quiet spell: give further changes time to join it.
        next = t + kSettleDelay;
        settling = false;
        continue;
      }
      p.changed = false;
      list = detail::ListLocked();
    }

    std::vector<AgentFeature> changed;
    for (const AgentFeature& f : list) {
      const auto it = published.find(f.Name);
      if (it == published.end() || Differs(it->second, f)) changed.push_back(f);
    }
    if (changed.empty()) {
      next = t + kInterval;
      continue;
    }
    if (changed.size() == list.size()) {
      log::Printf("features.SendLoop: {}", Detail(list));
    } else {
      log::Printf("features.SendLoop changed: {}", Detail(changed));
    }
    if (!publish) {
      next = t + kInterval;
      continue;
    }
    if (const apiclient::Reply reply = publish(hostId, agent, list); reply.Err) {
      log::Warnln("SendLoop error:", reply.Err);
      next = t + kRetryDelay;
      // The retry publishes the list current then, without settling.
      std::lock_guard<std::mutex> lk(p.mu);
      p.changed = true;
      continue;
    }
    next = t + kInterval;
    published.clear();
    for (AgentFeature& f : list) published.emplace(f.Name, std::move(f));
  }
}

}  // namespace lk::features
