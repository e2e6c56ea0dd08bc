// The request machinery of the agent's JSON-over-HTTP clients: the hosted-API
// client (client.h) and the security gateway client (sgclient) send through
// SendRequest, each with its own RequestProfile (where to, which headers,
// which error texts, whether to report unexpected reply bodies).
//
// Thread safety: SendRequest may run concurrently; it only reads the profile
// and the borrowed body and result.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/error.h"
#include "core/json/writer.h"
#include "log/logger.h"
#include "xnet/transport.h"

namespace lk::apiclient {

// The longest reply body accepted; the transport ends a longer one as it
// passes the limit, and the request fails.
inline constexpr size_t kMaxReplyBytes = 8 << 20;

// The HTTP exchange as the caller gets it; the body has been consumed.
struct ApiResponse {
  int StatusCode = 0;
  std::string Status;  // "200 OK"
  xnet::Header Header;
};

// What every operation returns: the response (none when no answer came; it
// may come with an error, such as the status error) and the error.
struct Reply {
  std::optional<ApiResponse> Response;
  Error Err;
};

// A request body. With `json` set: the JSON it writes, sent with content
// type "application/json" and compressed. Otherwise `bytes` with their own
// type and encoding, compressed only when `gzipIt` is set (the encoding then
// becomes "gzip").
struct RequestBody {
  std::string bytes;
  std::string contentType;
  std::string contentEncoding;
  bool gzipIt = false;
  std::function<void(json::Writer&)> json;
};

// A result target: the raw body into `raw`, or the JSON body decoded by
// `decode` (which returns Go's decode error text on a mismatch).
struct RequestResult {
  std::string* raw = nullptr;
  std::string accept;          // with raw: sent as "Accept" when not empty
  std::string acceptEncoding;  // with raw: sent as "Accept-Encoding" when not empty
  std::function<Error(std::string_view body)> decode;
};

// How one client sends. Borrowed by SendRequest for the call.
struct RequestProfile {
  std::string baseURL;       // the URL is baseURL + "/" + version + path [+ "?" + query]
  std::string_view version;  // "v2"
  const xnet::Header* headers = nullptr;  // sent first, in order
  // None: xnet::DefaultTransport() as it is at the request.
  std::shared_ptr<xnet::RoundTripper> transport;
  Duration timeout = xnet::kClientTimeout;
  bool gzipEnabled = true;
  int compressionLevel = -1;
  std::string_view clientName;  // "api-client": "<name> does not follow HTTP redirects"
  // The status error: "HTTP Status Code: <status> [sending <n> bytes]" when
  // set, else "HTTP Status Code: <status>".
  bool statusErrorNamesBytes = true;
  // Where a non-empty body of a successful answer without a target is
  // reported at WARN; none: read and dropped silently.
  const std::optional<log::Logger>* log = nullptr;
};

// What one request came to.
struct Exchange {
  Reply reply;
  // The request went out (the transport was asked); false when the body or
  // the URL failed first.
  bool sent = false;
  // The bytes of the request body: the compressed size, or the plain body's
  // size once answered.
  uint64_t bytesSent = 0;
};

// Sends one request. `path` begins with "/" and may carry its own query;
// `query` pairs are URL-encoded, sorted by key and appended after "?".
// - errors: the JSON or gzip error (nothing sent), the URL's parse error
//   (nothing sent), the transport's error, "HTTP nil response", `Post
//   "<url>": <clientName> does not follow HTTP redirects` for a
//   301/302/303/307/308 answer with a Location, the status error above 299,
//   `<Method> "<url>": reply body exceeds the limit of 8388608 bytes`, or the
//   decode error; the response is returned whenever an answer came, also
//   with an error;
// - a result target is filled from any answer whose body was read in full
//   (error statuses too, not a refused redirect, not HEAD, not 1xx, 204 or
//   304, which have no body); `decode` gets the body's first JSON value as
//   Go's json.Decoder reads it (what follows is ignored; a body cut short
//   fails with "unexpected EOF", a blank one with "EOF", except that a blank
//   body of unstated length is no error);
// - a non-empty body of a successful answer without a target goes to the
//   profile's log as "<method> <path> unexpected payload[<n>] <%q of 50 bytes>".
Exchange SendRequest(const RequestProfile& profile, const std::string& method, const std::string& path,
                     const std::map<std::string, std::string>& query, const RequestBody* body,
                     const RequestResult* result);

// key=value pairs, escaped, in ascending key order, joined by "&".
std::string EncodeQuery(const std::map<std::string, std::string>& query);

}  // namespace lk::apiclient
