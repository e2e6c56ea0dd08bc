// The Elasticsearch driver of the connection search: turns one set of
// connection parameters into a client of the node, confirmed by asking the
// node for its version.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "agents/metricagent/connector.h"
#include "core/chan.h"
#include "core/clock.h"
#include "core/error.h"
#include "elastic/client.h"

namespace lk::es_metrics {

// Connection parameters; the driver reads "host", "port", "user", "pass",
// "apiKey", "sslEnabled", "sslCA" and "sslVerify", and clears "db".
using ConnParams = std::map<std::string, std::string>;

// Overall time limit of every request the client sends to the node.
inline constexpr Duration kDBRequestTimeout = std::chrono::seconds(5);
// The largest "sslCA" file read.
inline constexpr size_t kMaxCAFileBytes = size_t{1} << 20;
// The error of TryConnecting when the parameters and the binding give no
// address to try.
inline constexpr char kNoCandidate[] = "no address to connect to: the credentials name no host and port, and the binding adds none";

// The Elasticsearch driver of the connection search. Its handle is an
// elastic::Client (HandleAs<elastic::Client>). Runs in the search's thread.
class driver : public metricagent::Connector {
 public:
  // `timeout` replaces the 5-second request limit (tests). Once
  // `exitRequest` is closed, TryConnecting tries no further candidate.
  explicit driver(Duration timeout = kDBRequestTimeout, Signal exitRequest = Signal())
      : timeout_(timeout), exit_(std::move(exitRequest)) {}

  // "es".
  std::string HostType() override { return "es"; }
  // The node needs no monitoring user: `out` is `params`.
  Error SetupUser(const ConnParams& params, const std::string& binding, ConnParams& out) override;
  // Clears "db" in `params` and tries its variations for `binding` (with
  // the extra users "" and "elastic" and the empty password), the most
  // likely first, skipping the ones that an earlier failure pruned. Logs
  // each failure and the success. The error is the first candidate's
  // (kNoCandidate when there is none); later candidates' errors are only
  // logged. Stops between candidates when the exit request is closed.
  metricagent::Attempt TryConnecting(ConnParams& params, const std::string& binding) override;

 private:
  Duration timeout_;
  Signal exit_;
};

// Builds a client for the node at "http://host:port", asks the node for its
// version and logs "connected to Elasticsearch <version>". An IPv6 host is
// written in brackets. Request summaries go to the log only above INFO. Any
// answer with a JSON body counts as connected, an error status included.
// `timeout` replaces the 5-second request limit (tests).
//
// TLS: "https" when "sslEnabled" is exactly "true" (certificates are then
// not checked), or when "sslCA" (a PEM file of CA certificates) is set or
// "sslVerify" is exactly "true": the node's certificate chain and host name
// are then checked against that CA only, or against the process's roots. A
// failed check fails with the TLS library's text naming the problem.
//
// Login: "apiKey" (the encoded key, or "id:api_key", which is encoded here)
// sends "Authorization: ApiKey <encoded>" and no basic auth; otherwise basic
// auth from "user" and "pass".
Error getDB(const ConnParams& params, std::shared_ptr<elastic::Client>& out, Duration timeout = kDBRequestTimeout);

// The value of an "Authorization: ApiKey" field for `key`: an "id:api_key"
// text is base64-encoded, an encoded key is taken as it is.
std::string EncodedAPIKey(std::string_view key);

}  // namespace lk::es_metrics
