/*
 * Finds a working connection to the node by trying variations of the given parameters.
 * TryConnecting walks the candidate list and hands each one to getDB, which builds the HTTP
 * settings, login and URL, creates a client and proves it with a version request. The first
 * candidate that answers ends the walk, while a failure prunes related candidates before the next
 * attempt. The exit signal is looked at only between candidates, so an attempt under way runs to
 * its own end or timeout.
 */
#include "es_metrics/driver.h"

#include <fmt/format.h>

#include "agents/dbcommon/dsn.h"
#include "agents/dbcommon/endpoints.h"
#include "agents/dbcommon/prune.h"
#include "elastic/logger.h"
#include "core/file.h"
#include "core/json/writer.h"
#include "core/text.h"
#include "log/log.h"
#include "xnet/roots.h"
#include "xnet/transport.h"

namespace lk::es_metrics {
namespace {

// A missing key reads as the empty string, so callers treat absent and empty parameters alike.
std::string Param(const ConnParams& p, const char* key) {
  const auto it = p.find(key);
  return it == p.end() ? std::string() : it->second;
}

// An IPv6 address goes into a URL in brackets, its zone's "%" escaped.
std::string URLHost(const std::string& host) {
  // Only IPv6 addresses contain a colon; names, IPv4 addresses and hosts already in brackets pass
  // through as written.
  if (host.find(':') == std::string::npos || host.starts_with('[')) return host;
  std::string out = "[";
  for (const char c : host) {
    if (c == '%') {
      out += "%25";
    } else {
      out += c;
    }
  }
  return out + "]";
}

// The CA certificates of "sslCA", read afresh for each attempt so that a
// renewed file is taken up by the next search.
Error ReadCA(const std::string& path, std::shared_ptr<const std::string>& out) {
  std::string pem;
  if (Error err = ReadWholeFile(path, pem, kMaxCAFileBytes)) return Error::Wrap("sslCA", err);
  // Stops a readable file without certificates here, with an error that names the path.
  if (xnet::CountPemCertificates(pem) == 0) return Error("sslCA " + path + ": no PEM certificate in the file");
  out = std::make_shared<const std::string>(std::move(pem));
  return Error();
}

}  // namespace

// Trims first, so that surrounding whitespace from a configuration file does not end up inside the
// encoded value.
std::string EncodedAPIKey(std::string_view key) {
  key = text::TrimSpace(key);
  // The encoded form is base64, which never holds a ':'.
  return key.find(':') == std::string_view::npos ? std::string(key) : json::Base64(key);
}

Error getDB(const ConnParams& params, std::shared_ptr<elastic::Client>& out, Duration timeout) {
  elastic::HttpSettings http;
  http.timeout = timeout;
  const std::string ca = Param(params, "sslCA");
  // A CA file alone turns checking on: with "sslCA" set, "sslVerify" set to "false" still gives
  // https with checks. With neither, "sslEnabled" decides between plain http and unchecked https.
  const bool verify = !ca.empty() || Param(params, "sslVerify") == "true";
  std::string scheme = "http";
  if (Param(params, "sslEnabled") == "true" || verify) {
    scheme = "https";
    // A copy of the process's transport: with certificate checks against
    // the given CA (or the process's roots), or with the checks off.
    std::shared_ptr<const std::string> roots;
    if (!ca.empty()) {
      if (Error err = ReadCA(ca, roots)) return err;
    }
    http.transport = xnet::GetRoundTripper(nullptr, !verify, std::move(roots));
  }
  const std::string apiKey = Param(params, "apiKey");
  if (!apiKey.empty()) http.header.Add("Authorization", "ApiKey " + EncodedAPIKey(apiKey));
  const std::string url = fmt::format("{}://{}:{}", scheme, URLHost(Param(params, "host")), Param(params, "port"));

  const auto logger = elastic::ProcessLogger();
  std::vector<elastic::ClientOptionFunc> options = {
      elastic::SetErrorLog(logger),
      elastic::SetHttpClient(http),
      elastic::SetScheme(scheme),
      elastic::SetURL({url}),
  };
  // An API key is the whole login.
  if (apiKey.empty()) options.push_back(elastic::SetBasicAuth(Param(params, "user"), Param(params, "pass")));
  if (log::Level() > log::LogLevel::Info) options.push_back(elastic::SetInfoLog(logger));
  std::shared_ptr<elastic::Client> client;
  if (Error err = elastic::NewSimpleClient(options, client)) return err;

  std::string version;
  // Creating the client is not taken as proof of a connection; `out` is written only after this
  // request succeeds, so on an error the caller's pointer is unchanged.
  if (Error err = client->ElasticsearchVersion(url, version)) return err;
  log::Println("connected to Elasticsearch", version);
  out = std::move(client);
  return Error();
}

Error driver::SetupUser(const ConnParams& params, const std::string&, ConnParams& out) {
  out = params;
  return Error();
}

metricagent::Attempt driver::TryConnecting(ConnParams& params, const std::string& binding) {
  params["db"] = "";
  std::vector<ConnParams> candidates = common::PrioritizedEndpointVariations(params, binding, {"", "elastic"}, {""});
  metricagent::Attempt out;
  // Stands when the list is empty or the exit signal is closed before the first attempt; otherwise
  // the first attempt's result replaces it.
  out.err = Error(kNoCandidate);
  for (size_t i = 0; i < candidates.size() && !exit_.closed(); ++i) {
    // A copy, because PruneEndpoints may empty entries of the list while this candidate is still
    // needed for logging.
    const ConnParams candidate = candidates[i];
    if (candidate.empty()) continue;  // pruned by an earlier failure
    std::shared_ptr<elastic::Client> client;
    const Error err = getDB(candidate, client, timeout_);
    if (i == 0) out.err = err;
    if (!err) {
      common::LogConnSuccess(candidate, i, params["db"], "");
      out.handle = std::move(client);
      out.params = candidate;
      return out;
    }
    // Pruned entries are emptied rather than removed, so indexes stay valid and the count logged
    // below is an upper limit: 6 candidates announce up to 5 variations, even if some are then
    // skipped.
    common::PruneEndpoints(candidates, i, err);
    if (i == 0) {
      common::LogConnFailure(
          "connection failed for ",
          fmt::format("; will try up to {} variations to find usable connection parameters", candidates.size() - 1),
          candidate, err);
    } else {
      common::LogConnFailure(fmt::format("(variation {}) failed for ", i), "", candidate, err);
    }
  }
  return out;
}

}  // namespace lk::es_metrics
