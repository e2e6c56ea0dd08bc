// Client: the agent's client for the REST interface of an Elasticsearch node.
//
// A client holds one connection per node URL and sends each request to the
// next connection that is not dead. A request that cannot be sent marks its
// connection dead; when every connection is dead the next request fails with
// the no-node error and revives them all for the one after it. Health checks
// and node sniffing are not provided; requests are retried only when a
// Retrier says so.
//
// Thread-safe: any thread may use a client. The connection list and the
// settings have their own reader/writer locks; no lock is held while a
// request is on the wire.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "core/error.h"
#include "elastic/conn.h"
#include "core/context.h"
#include "elastic/http.h"
#include "elastic/logger.h"
#include "elastic/response_error.h"
#include "elastic/retrier.h"

namespace lk::elastic {

// Node URL used when no URL is given.
inline constexpr char kDefaultURL[] = "http://127.0.0.1:9200";

// Code of the no-node error ("no Elasticsearch node available"); survives Error::Wrap.
inline constexpr int kErrNoClient = 0x45530001;
Error ErrNoClient();

// What PerformRequest sends.
struct PerformRequestOptions {
  std::string method;                // "GET", ...
  std::string path;                  // starts with "/"
  Values params;                     // query parameters; may be empty
  std::optional<std::string> body;   // sent unchanged
  std::string content_type;          // replaces "application/json" when not empty
  std::vector<int> ignore_errors;    // accepted status codes outside 200..299
  std::shared_ptr<Retrier> retrier;  // none: the client's
  // When set, the body of a 2xx answer goes here as it arrives and the
  // answer's Body stays empty (see xnet::Request::sink).
  xnet::BodySink* sink = nullptr;
};

class Client;
// An option of NewSimpleClient: adjusts the client under construction.
using ClientOptionFunc = std::function<Error(Client&)>;

// Builds a client; the options are applied in order and the first error
// ends the construction. The node URLs are kept when they parse and use http
// or https, as scheme://host[:port][/path] without trailing "/", query and
// fragment; user information moves into the basic-auth settings (unless
// SetBasicAuth switched them on), so log lines never show a password. A
// client left without URLs fails every request with the no-node error.
// Sends nothing to the node unless plugins are required.
Error NewSimpleClient(const std::vector<ClientOptionFunc>& options, std::shared_ptr<Client>& out);

ClientOptionFunc SetErrorLog(std::shared_ptr<const Logger> logger);
ClientOptionFunc SetInfoLog(std::shared_ptr<const Logger> logger);
// None: the process's default HTTP settings.
ClientOptionFunc SetHttpClient(std::optional<HttpSettings> settings);
ClientOptionFunc SetScheme(std::string scheme);
// No URL: kDefaultURL.
ClientOptionFunc SetURL(std::vector<std::string> urls);
// Basic auth is on when either text is not empty.
ClientOptionFunc SetBasicAuth(std::string username, std::string password);
ClientOptionFunc SetRequiredPlugins(std::vector<std::string> plugins);

class Client {
 public:
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends one request and reads its answer into `out`. An answer whose
  // status is neither 2xx nor in `ignore_errors` fills `out` and returns
  // the ResponseError text (code kErrResponse). Other failures: the no-node
  // error wrapped as "no available connection: ...", the HTTP layer's error
  // (which marks the connection dead unless the context ended it), or a
  // request that cannot be built.
  Error PerformRequest(const Context& ctx, const PerformRequestOptions& opt, Response& out);

  // The node's version number ("version"."number" of GET /) at `url`.
  Error ElasticsearchVersion(const std::string& url, std::string& out);
  // The names of the plugins installed in the cluster, in answer order.
  Error Plugins(std::vector<std::string>& out);
  // Whether `name` is installed; false also when the list cannot be read.
  bool HasPlugin(const std::string& name);

  // Marks the client stopped ("elastic: client stopped" to the info log).
  void Stop();
  bool IsRunning() const;
  // The connections' text forms joined with ", ".
  std::string String() const;

  // For the services: the HTTP layer and the basic-auth settings.
  HttpTransport& Transport() { return *transport_; }
  struct BasicAuth {
    bool on = false;
    std::string username, password;
  };
  BasicAuth GetBasicAuth() const;

  // Snapshots for inspection.
  std::vector<std::string> URLs() const;
  std::vector<std::shared_ptr<conn>> Conns() const;
  std::string Scheme() const;

 private:
  Client() = default;
  friend Error NewSimpleClient(const std::vector<ClientOptionFunc>&, std::shared_ptr<Client>&);
  friend ClientOptionFunc SetErrorLog(std::shared_ptr<const Logger>);
  friend ClientOptionFunc SetInfoLog(std::shared_ptr<const Logger>);
  friend ClientOptionFunc SetHttpClient(std::optional<HttpSettings>);
  friend ClientOptionFunc SetScheme(std::string);
  friend ClientOptionFunc SetURL(std::vector<std::string>);
  friend ClientOptionFunc SetBasicAuth(std::string, std::string);
  friend ClientOptionFunc SetRequiredPlugins(std::vector<std::string>);

  Error next(std::shared_ptr<conn>& out);
  void errorf(std::string_view line) const;

  std::optional<HttpSettings> settings_;  // until construction ends
  std::unique_ptr<HttpTransport> transport_;

  mutable std::shared_mutex connsMu_;  // guards conns_ and cindex_
  std::vector<std::shared_ptr<conn>> conns_;
  int cindex_ = -1;

  mutable std::shared_mutex mu_;  // guards the settings below and running_
  std::vector<std::string> urls_;
  bool running_ = false;
  std::shared_ptr<const Logger> errorlog_;
  std::shared_ptr<const Logger> infolog_;
  std::string scheme_ = "http";
  bool basicAuth_ = false;
  std::string basicAuthUsername_;
  std::string basicAuthPassword_;
  std::vector<std::string> requiredPlugins_;
  std::shared_ptr<Retrier> retrier_ = std::make_shared<StopRetrier>();
};

}  // namespace lk::elastic
