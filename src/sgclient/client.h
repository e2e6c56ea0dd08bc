// sgclient: the security gateway client. The gateway keeps sample query
// texts and plans; the agent sends them here and passes on to the hosted API
// only the identifier the gateway returns for each. JSON over HTTP(S) through
// the hosted-API client's request machinery (apiclient/request.h), with its
// own base URL, version "v1", user agent and error texts, and without
// counters, dry-run mode or a logger: the gateway is always written, and an
// unexpected reply body is dropped silently.
//
// Thread safety: a Client may be shared by tasks; requests run concurrently.
// SetBaseURL is meant for start-up, before requests are made.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apiclient/request.h"
#include "core/error.h"
#include "core/json/writer.h"
#include "xnet/transport.h"

namespace lk::sgclient {

inline constexpr char kClientVersion[] = "v0.1";
inline constexpr char kApiVersion[] = "v1";
// The gateway's base URL until start-up sets "security-gateway".
inline constexpr char kDefaultBaseURL[] = "https://127.0.0.1:1237";

// The base URL that requests go to, read at each request.
void SetBaseURL(std::string url);
std::string BaseURL();

// Operations answer with the hosted-API client's reply: the response (none
// when no answer came) and the error.
using apiclient::ApiResponse;
using apiclient::Reply;

// One sample as the gateway keeps it. JSON: {"text","plan","planErrMsg"}
// and "lksgId" when not empty.
struct QuerySample {
  std::string Text;
  // JSON text embedded as itself (null when empty); text that is not one
  // valid JSON value makes writing the record fail.
  std::string Plan;
  std::string PlanErrMsg;
  std::string LkSgID;
};

// The gateway's hash of one saved sample.
using SampleID = std::string;

struct SaveSamplesResponse {
  std::vector<SampleID> SampleIds;  // "hashes"
  int64_t Known = 0;                // "known"
  int64_t Queued = 0;               // "queued"
  int64_t Overload = 0;             // "overload"
};

void WriteJSON(json::Writer& w, const QuerySample& v);
// Decodes a reply body into `out` as Go's decoder fills a record: unknown
// members are ignored, absent and null ones leave their field, and a member
// of the wrong kind is skipped and reported after the others are read.
Error DecodeSaveSamplesResponse(std::string_view body, SaveSamplesResponse& out);

class Client;

class QueriesService {
 public:
  explicit QueriesService(Client& c) : c_(c) {}
  // POSTs the samples (a null entry as null) to "/queries/samples" and
  // decodes the reply into `out`, which starts from zero and keeps what was
  // decoded also when the request fails. An invalid plan fails the call
  // before anything is sent.
  Reply SaveSamples(const std::vector<std::shared_ptr<QuerySample>>& samples, SaveSamplesResponse& out);

 private:
  Client& c_;
};

class Client {
 public:
  // A client that sends with "Bearer <token>" through `transport` (when
  // null, the process-wide xnet::DefaultTransport() as it is at each
  // request), with the 60-second limit per request.
  static std::shared_ptr<Client> New(const std::string& token, std::shared_ptr<xnet::RoundTripper> transport = nullptr);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  QueriesService Queries;

  // One request to BaseURL() + "/v1" + path, as apiclient::SendRequest
  // describes; redirects fail with "... sg-client does not follow HTTP
  // redirects" and statuses above 299 with "HTTP Status Code: <status>".
  Reply MakeRequest(const std::string& method, const std::string& path, const apiclient::RequestBody* body,
                    const apiclient::RequestResult* result);

 private:
  Client(const std::string& token, std::shared_ptr<xnet::RoundTripper> transport);

  std::shared_ptr<xnet::RoundTripper> transport_;
  xnet::Header headers_;
};

// Client::New with the process-wide default transport.
std::shared_ptr<Client> NewClient(const std::string& token);

}  // namespace lk::sgclient
