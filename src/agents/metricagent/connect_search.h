// ConnectToDB: the framework's connection search. It gathers credentials
// from the local credentials file ("credentials-file"), the hosted API
// (with "fetch-config") and the caller's defaults, optionally turns root
// credentials into a monitoring user, and hands the result to the
// database driver until the driver connects or the exit request is closed.
// Meanwhile it keeps the check-in state "connectToDB" and the feature "DB
// Connection" current and posts connection asserts to the API.
//
// Passwords and API keys appear in no line, assert or error text made here:
// parameter sets are shown by their key lists, the masked DSN (LoggingDSN)
// or with their secrets masked.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "agents/metricagent/connector.h"
#include "core/chan.h"
#include "core/clock.h"

namespace lk::apiclient {
class Client;
}

namespace lk::metricagent {

// Pauses before the second, third, ... API credential fetch of a search;
// the last one repeats.
inline constexpr std::array<Duration, 4> kCredsRetryTable = {std::chrono::seconds(5), std::chrono::seconds(10),
                                                             std::chrono::seconds(30), std::chrono::seconds(61)};
// Until the process has run this long (seconds), a failure with only the
// caller's defaults (or credentials from the environment) posts no assert.
inline constexpr uint32_t kQuietStartSeconds = 300;
// The same API error is logged again at most this often.
inline constexpr Duration kErrorLogInterval = std::chrono::minutes(10);

struct Connection {
  // The driver's handle (HandleAs); null when the exit request came first.
  std::shared_ptr<void> handle;
  // The parameter set that connected.
  Params params;
};

// Seams of the search for tests; each member left empty takes the
// process's own.
struct SearchEnv {
  // Pauses, assert times and the error limiter; none: RealClock().
  Clock* clock = nullptr;
  // Seconds the process has run; none: uptime::Get.
  std::function<uint32_t()> uptime;
  // The hosted-API client; none: ApiClient() (framework.h).
  std::shared_ptr<apiclient::Client> api;
  // Sends the one check-in after the process's first search connected;
  // none: a task that runs checkin::Send for "host-id".
  std::function<void()> checkinNow;
};

// Runs the search in the caller's thread with the options "fetch-config",
// "host-id", "binding" and "credentials-file" (Opts()). Returns the
// connection, or a null handle only when `exitRequest` (a queue that is only
// ever closed) was closed before a connection was made; it is watched
// during the pauses between API fetches. When a search with "fetch-config"
// off cannot connect, the process ends with status 2 ("cannot connect to db
// @ {<masked dsn>} + {<binding>} : <error>"). A cycle repeated after a failed
// monitoring-user step waits the same growing pauses (kCredsRetryTable)
// whether or not it fetches from the API. Without an API client every API
// call fails with "no API client".
//
// The set handed to the driver is the credentials found, or the defaults
// when there are none; a set that lacks a host or a port takes the
// defaults' one.
//
// Every way out exits the check-in state; the process's first call sends a
// check-in once it has connected. Logs "credentials sources: <notes>" (INFO,
// with the parameters as "base credentials: ..." at DEBUG, "pass" masked)
// in the first call whenever the notes change.
Connection ConnectToDB(Connector& connector, const Params& defaults, Signal exitRequest, const SearchEnv& env = {});

// Makes the next call the process's first again (tests).
void ResetSearchCountForTesting();

}  // namespace lk::metricagent
