// PingService: asks a node for its banner (GET /) with the client's HTTP
// settings and basic auth, directly at the service's URL: no connection
// choice, no dead marking, no logging. Any answer whose body decodes as JSON
// counts, whatever its status, except 401: a node that refuses the login
// has not accepted the connection.
//
// A service is used by one thread at a time; it refers to its client, which
// must outlive it.
#pragma once

#include <optional>
#include <string>

#include "core/error.h"
#include "core/context.h"

namespace lk::elastic {

class Client;

struct PingResult {
  std::string Name;         // "name"
  std::string ClusterName;  // "cluster_name"
  struct VersionInfo {
    std::string Number;          // "number"
    std::string BuildHash;       // "build_hash"
    std::string BuildTimestamp;  // "build_timestamp"
    bool BuildSnapshot = false;  // "build_snapshot"
    std::string LuceneVersion;   // "lucene_version"
  } Version;                     // "version"
  std::string TagLine;           // "tagline"
};

// Decodes the first JSON value of `body` (what follows it is not read).
Error DecodePingResult(std::string_view body, PingResult& out);

class PingService {
 public:
  explicit PingService(Client& client) : client_(client) {}

  PingService& URL(std::string url) { url_ = std::move(url); return *this; }
  PingService& Timeout(std::string timeout) { timeout_ = std::move(timeout); return *this; }
  PingService& HttpHeadOnly(bool on) { headOnly_ = on; return *this; }
  PingService& Pretty(bool on) { pretty_ = on; return *this; }

  // Sends the request to URL + "/". `status` is the answer's status code (0
  // when none came back); `result` is the decoded banner, none in head-only
  // mode. Errors: the HTTP layer's, the decoding's, and for status 401 the
  // node's error ("elastic: Error 401 (Unauthorized): <reason> [type=...]").
  Error Do(const Context& ctx, std::optional<PingResult>& result, int& status);

 private:
  Client& client_;
  std::string url_ = "http://127.0.0.1:9200";
  std::string timeout_;
  bool headOnly_ = false;
  bool pretty_ = false;
};

}  // namespace lk::elastic
