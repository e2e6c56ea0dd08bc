// RecordingTransport: an xnet::RoundTripper for tests that records every
// request and answers with programmed replies, without any network.
//
// Replies are chosen by the request's path (without the query): a reply set
// for a key answers every request whose path ends with that key (so "/events"
// answers ".../api/v2/events"); the longest matching key wins; otherwise the
// default reply answers (200 "200 OK", empty body). Like the real transport,
// a reply body over the request's maxBodyBytes fails the request, keeping the
// status and header but no body.
//
// Thread safety: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "xnet/transport.h"

namespace lk::apiclient::testing {

struct RecordedRequest {
  std::string method;
  std::string url;    // as sent
  std::string path;   // the URL's path, without the query
  std::string query;  // the text after "?", empty when none
  std::vector<std::pair<std::string, std::string>> header;  // fields as sent, in order
  bool hasBody = false;
  std::string body;         // the bytes as sent
  std::string decodedBody;  // the body gunzipped when Content-Encoding is gzip, else the body
  Error gunzipError;        // why the gzip body could not be decoded
  std::string acceptEncoding;  // xnet::Request::acceptEncoding
  Duration timeout{};          // xnet::Request::timeout
  size_t maxBodyBytes = 0;     // xnet::Request::maxBodyBytes
  bool followRedirects = false;

  // The first value of header field `name` (case-insensitive); empty when none.
  std::string Header(std::string_view name) const;
};

struct CannedReply {
  int status = 200;
  std::string statusText;  // empty: "<status> <standard reason>"
  std::string body;
  std::vector<std::pair<std::string, std::string>> header;
  // The answer's Content-Length as the transport reports it; none: the body's
  // size; -1: not stated.
  std::optional<int64_t> contentLength;
  // When set, RoundTrip fails with this error instead of answering.
  Error error;
};

class RecordingTransport : public xnet::RoundTripper {
 public:
  void SetReply(const std::string& pathSuffix, CannedReply reply);
  void SetDefaultReply(CannedReply reply);
  void ClearReplies();

  std::vector<RecordedRequest> Requests() const;
  // The requests whose path ends with `suffix`, in order.
  std::vector<RecordedRequest> ToPath(const std::string& suffix) const;
  size_t Count() const;
  // The last request; fails the current test when there is none.
  RecordedRequest Last() const;
  void ClearRequests();

  Error RoundTrip(const Context& ctx, const xnet::Request& req, xnet::Response& resp) override;

 private:
  mutable std::mutex mu_;
  std::map<std::string, CannedReply> replies_;
  CannedReply default_;
  std::vector<RecordedRequest> requests_;
};

// "404 Not Found" and the like; "<code> status code <code>" for codes without
// a standard reason.
std::string StatusText(int code);

}  // namespace lk::apiclient::testing
