/*
 * Keeps the agent's status in the shared package data and reports it to the API on a schedule
 * salted per host. Setup fills the record and must run before Send, which copies it under the
 * package lock and then makes the request. SendLoop calls Send from the ticks until their channel
 * ends.
 */
#include <openssl/evp.h>
#include <unistd.h>

#include <stdexcept>

#include "agents/checkin/checkin.h"
#include "agents/checkin/package.h"
#include "core/text.h"
#include "core/ts/ts.h"
#include "log/log.h"

namespace lk::checkin {
namespace {

using detail::Pkg;

std::string ShaOf(const std::string& buildLine) {
  // Takes the text after the last space: "v1 abc" gives "abc". Without a space, or with the only
  // one in front, the result is empty.
  const size_t at = buildLine.rfind(' ');
  return at != std::string::npos && at > 0 ? buildLine.substr(at + 1) : "";
}

}  // namespace

void Setup(const std::string& agentName, const std::string& version, const std::string& buildLine,
           std::shared_ptr<apiclient::Client> client) {
  detail::Package& p = Pkg();
  std::lock_guard<std::mutex> lk(p.mu);
  const ts::Ts now = ts::Now(*p.clock);
  // Starting from a new record drops the values of an earlier Setup; the task list is left as it
  // is.
  p.status = apiclient::AgentStatus{};
  p.status.Pid = ::getpid();
  p.status.Version = version;
  p.status.Started = now;
  p.status.Ts = now;
  p.status.Sha = ShaOf(buildLine);
  p.client = std::move(client);
  p.agentName = agentName;
}

void Send(uint64_t hostId) {
  apiclient::AgentStatus status;
  std::shared_ptr<apiclient::Client> client;
  std::string agent;
  {
    detail::Package& p = Pkg();
    std::lock_guard<std::mutex> lk(p.mu);
    if (!p.client) throw std::logic_error("checkin Send before Setup");
    p.status.Ts = ts::Now(*p.clock);
    status = p.status;
    // The tasks go into the copy, not into p.status, so they don't pile up from one Send to the
    // next.
    for (const auto& [name, rec] : p.tasks) status.Tasks.push_back(rec);
    client = p.client;
    agent = p.agentName;
  }
  // The request runs without the lock, so a slow API doesn't block other users of the package
  // data.
  const apiclient::Reply reply = client->Agents.CheckIn(hostId, agent, status);
  if (reply.Err) {
    log::Warnln("checkin failed:", reply.Err);
  } else if (reply.Response && reply.Response->StatusCode != 200) {
    log::Println("checkin failed with http status", reply.Response->StatusCode, reply.Response->Status);
  } else {
    log::Println("checkin OK");
  }
}

uint32_t LoopSalt(const std::string& apiToken, uint64_t hostId) {
  const std::string text = apiToken + ":" + std::to_string(hostId);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr) != 1 || size < 8) {
    throw std::runtime_error("checkin: MD5 digest failed");
  }
  // Bytes 4 to 7, highest first: 01 02 03 04 gives 0x01020304.
  return static_cast<uint32_t>(digest[4]) << 24 | static_cast<uint32_t>(digest[5]) << 16 |
         static_cast<uint32_t>(digest[6]) << 8 | static_cast<uint32_t>(digest[7]);
}

void SendLoop(const std::string& apiToken, uint64_t hostId, Chan<TimePoint> ticks, Clock& clock) {
  const uint32_t salt = LoopSalt(apiToken, hostId);
  ts::Ts next = 0;  // 0: check in on the first tick
  // Ticks before the next check-in are taken without waking this task.
  const Chan<TimePoint>::Skip notDue = [&next](const TimePoint& t) { return next != 0 && ts::Of(t) < next; };
  while (ticks.recv_skipping(notDue)) {
    Send(hostId);
    const uint64_t now = ts::Now(clock);
    // Rounds up to a whole minute: 121 gives 180, while 120 stays 120.
    const auto minute = static_cast<ts::Ts>((now + 59) / 60 * 60);
    next = ts::RandomlyWithinNext(minute, 60, salt);
    log::Debugln("\tCheckin done! Go again at", text::FormatTime(ts::Time(next)));
  }
}

}  // namespace lk::checkin
