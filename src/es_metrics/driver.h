// The Elasticsearch driver of the connection search: turns one set of
// connection parameters into a client of the node, confirmed by asking the
// node for its version.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "core/clock.h"
#include "core/error.h"
#include "elastic/client.h"

namespace lk::es_metrics {

// Connection parameters; the driver reads "host", "port", "user", "pass" and
// "sslEnabled".
using ConnParams = std::map<std::string, std::string>;

// Overall time limit of every request the client sends to the node.
inline constexpr Duration kDBRequestTimeout = std::chrono::seconds(5);

struct driver {
  // The host type word of the API calls: "es".
  std::string HostType() const { return "es"; }
};

// Builds a client for the node at "http://host:port" ("https" when
// "sslEnabled" is exactly "true"; certificates are then not checked) with
// basic auth from "user" and "pass", asks the node for its version and logs
// "connected to Elasticsearch <version>". An IPv6 host is written in
// brackets. Request summaries go to the log only above INFO. Any answer with
// a JSON body counts as connected, an error status included. `timeout`
// replaces the 5-second request limit (tests).
Error getDB(const ConnParams& params, std::shared_ptr<elastic::Client>& out, Duration timeout = kDBRequestTimeout);

}  // namespace lk::es_metrics
