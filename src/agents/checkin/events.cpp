/*
 * Builds the agent's startup and shutdown events and posts them to the API through the caller's
 * client. Both senders get their event from one helper, which stamps it with the package clock's
 * time, a fresh random UUID and the level "info". An error from the API is only logged, so a
 * caller gets no sign that the event was lost.
 */
#include <fmt/format.h>

#include "agents/checkin/checkin.h"
#include "agents/checkin/package.h"
#include "core/ts/ts.h"
#include "core/uuid/uuid.h"
#include "log/log.h"

namespace lk::checkin {
namespace {

apiclient::Event AgentEvent(uint64_t hostId, const char* type, std::string message) {
  apiclient::Event e;
  e.Start = ts::Now(detail::PkgClock());
  e.UUID = uuid::Rand();
  e.Host = hostId;
  e.Type = type;
  e.Level = "info";
  e.Message = std::move(message);
  return e;
}

}  // namespace

void SendStartupEvent(apiclient::Client& client, uint64_t hostId, const std::string& agentName,
                      const std::string& version) {
  apiclient::Event e = AgentEvent(hostId, "Agent Startup", fmt::format("{} starting version {}", agentName, version));
  if (client.Events.Create(e).Err) {
    log::Println("could not send agent startup event to API");
  } else {
    log::Println("sent agent startup event to API");
  }
}

void SendShutdownEvent(apiclient::Client& client, uint64_t hostId, const std::string& message) {
  log::Println("sending shutdown event");
  apiclient::Event e = AgentEvent(hostId, "Agent Shutdown", message);
  if (const Error err = client.Events.Create(e).Err) log::Println("could not send shutdown event:", err);
}

}  // namespace lk::checkin
