// apiclient: the agent's one connection to the hosted API. JSON over HTTPS
// with a bearer token, gzip-compressed request bodies built in memory,
// refused redirects, a read-only mode for dry runs, and request and byte
// counters per endpoint for the agent's self-metrics.
//
// Thread safety: all tasks share one Client; requests run concurrently.
// SetReadOnly, SetLogger and SetTimeout are meant for start-up, before tasks
// use the client. The counters are guarded by the client's own mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/records.h"
#include "apiclient/request.h"
#include "core/error.h"
#include "log/logger.h"
#include "xnet/transport.h"

namespace lk::apiclient {

inline constexpr char kClientVersion[] = "v0.2.4";
inline constexpr char kApiVersion[] = "v2";
// The hosted API's base URL until start-up sets "api-uri".
inline constexpr char kDefaultBaseURL[] = "https://api.larkspindle.com/api";

// The base URL that requests go to (start-up sets it from "api-uri").
void SetBaseURL(std::string url);
std::string BaseURL();

// Request and byte counts.
struct Stats {
  uint64_t Requests = 0;
  uint64_t Bytes = 0;
  std::map<std::string, uint64_t> BytesByEndpoint;
};

class Client;

// The event service's one operation, as the events reporter needs it.
class EventCreator {
 public:
  virtual ~EventCreator() = default;
  // Sets an empty Group to "system" in `event`, then POSTs it to "/events".
  virtual Reply Create(Event& event) = 0;
};

class AgentsService {
 public:
  explicit AgentsService(Client& c) : c_(c) {}
  Reply CheckIn(uint64_t hostId, const std::string& agent, const AgentStatus& status);
  Reply PublishFeatures(uint64_t hostId, const std::string& agent, const std::vector<AgentFeature>& features);
  Reply GetConfig(uint64_t hostId, const std::string& agent, std::map<std::string, std::string>& out);
  // Values of options named "secret-..." (over 6 characters) that are
  // present and not empty are sent as "secret".
  Reply ReportConfig(uint64_t hostId, const std::string& agent, const std::map<std::string, ConfigElem>& elems);
  Reply SendProfile(uint64_t hostId, const std::string& agent, const std::string& profile, const std::string& bytes);

 private:
  Client& c_;
};

class EventsService : public EventCreator {
 public:
  explicit EventsService(Client& c) : c_(c) {}
  Reply Create(Event& event) override;

 private:
  Client& c_;
};

class HostsService {
 public:
  explicit HostsService(Client& c) : c_(c) {}
  // An empty host type fails with "empty host type" and sends nothing.
  Reply GetCredentials(uint64_t hostId, const std::string& hostType, std::map<std::string, std::string>& out);
  Reply SetCredentials(uint64_t hostId, const std::string& hostType, const std::map<std::string, std::string>& creds);
  // The cluster id from the member "cluster" of a 200 reply.
  Reply SetCluster(uint64_t hostId, const std::string& name, int64_t& clusterId);
  Reply ModifyTags(uint64_t hostId, const std::vector<Tag>& additions,
                   const std::optional<std::vector<std::string>>& removals);

 private:
  Client& c_;
};

class AssertsService {
 public:
  explicit AssertsService(Client& c) : c_(c) {}
  Reply Create(const std::vector<Assert>& asserts);

 private:
  Client& c_;
};

class QueriesService {
 public:
  explicit QueriesService(Client& c) : c_(c) {}
  Reply AddSamples(const std::vector<std::shared_ptr<QuerySample>>& samples);

 private:
  Client& c_;
};

class Client {
 public:
  // A client that sends with `token` through `transport` (when null, the
  // process-wide xnet::DefaultTransport() as it is at each request, so that
  // NetSetup may run after this), with the 60-second limit per request. The
  // client joins the package list that GetStats sums; when it is destroyed
  // its counts stay in the package total.
  static std::shared_ptr<Client> New(const std::string& token, std::shared_ptr<xnet::RoundTripper> transport = nullptr);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void SetReadOnly(bool readOnly);
  // Where unexpected reply bodies are reported; none: not reported.
  void SetLogger(std::optional<log::Logger> logger);
  // The limit of one request (default xnet::kClientTimeout, 60 s), passed
  // to the transport as the request's time-out; the request's context ends
  // one second later as a backstop. A seam for tests; like the two setters
  // above, meant for start-up.
  void SetTimeout(Duration timeout);

  // This client's counts.
  Stats GetStats() const;

  AgentsService Agents;
  AssertsService Asserts;
  EventsService Events;
  HostsService Hosts;
  QueriesService Queries;

  using Body = RequestBody;
  using Result = RequestResult;
  // The request machinery every operation is built on (SendRequest of
  // request.h, with this client's profile); the pointers are borrowed for
  // the call. `path` begins with "/" and may carry its own
  // query; `query` pairs are URL-encoded, sorted by key and appended after
  // "?". In read-only mode anything but GET and HEAD returns a synthetic
  // "200 OK" at once, sending and counting nothing. Otherwise:
  // - errors: the JSON or gzip error (nothing sent), the transport's error,
  //   "HTTP nil response", `Post "<url>": api-client does not follow HTTP
  //   redirects` for a 301/302/303/307/308 answer with a Location,
  //   "HTTP Status Code: <status> [sending <n> bytes]" above 299, `<Method>
  //   "<url>": reply body exceeds the limit of 8388608 bytes` (the transport
  //   stops reading at kMaxReplyBytes), or the decode error; the response is
  //   returned whenever an answer came, also with an error;
  // - a result target is filled from any answer whose body was read in full
  //   (error statuses too, not a refused redirect, not HEAD, not 1xx, 204 or
  //   304, which have no body); `decode` gets the body's first
  //   JSON value as Go's json.Decoder reads it (what follows is ignored; a
  //   body cut short fails with "unexpected EOF", a blank one with "EOF",
  //   except that a blank body of unstated length is no error);
  // - the request is counted, and the bytes sent (compressed size, or the
  //   plain body's size once answered) under EndpointName(path);
  // - a non-empty body of a successful answer without a target is logged at
  //   WARN as "<method> <path> unexpected payload[<n>] <%q of 50 bytes>".
  Reply MakeRequest(const std::string& method, const std::string& path, const std::map<std::string, std::string>& query,
                    const Body* body, const Result* result);

 private:
  explicit Client(const std::string& token, std::shared_ptr<xnet::RoundTripper> transport);

  std::shared_ptr<xnet::RoundTripper> transport_;
  xnet::Header headers_;
  bool gzipEnabled_ = true;
  int compressionLevel_ = -1;
  Duration timeout_ = xnet::kClientTimeout;
  bool readOnly_ = false;
  std::optional<log::Logger> log_;
  mutable std::mutex statsMu_;
  std::map<std::string, uint64_t> bytesSent_;
  uint64_t requestCount_ = 0;
};

// Counts summed over every client made by Client::New, destroyed ones
// included (maps merged by key): the package total only grows.
Stats GetStats();

// The counter name of a path, exposed for its tests: its first segment, or "_" when the path does
// not begin with "/", is one character long or has an empty first segment.
std::string EndpointName(std::string_view path);

}  // namespace lk::apiclient
