#include "apiclient/request.h"

#include "apiclient/gzip.h"
#include "core/json/scan.h"
#include "core/text.h"
#include "xnet/url.h"

namespace lk::apiclient {

namespace {

constexpr Duration kWatchdogGrace = std::chrono::seconds(1);

bool IsRedirect(int code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// The first `n` bytes with every byte outside 32..126 replaced by ".".
std::string Printable(std::string_view body, size_t n) {
  std::string s(body.substr(0, n));
  for (char& c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 32 || b > 126) c = '.';
  }
  return s;
}

}  // namespace

std::string EncodeQuery(const std::map<std::string, std::string>& query) {
  std::string out;
  for (const auto& [k, v] : query) {
    if (!out.empty()) out += '&';
    out += xnet::QueryEscape(k);
    out += '=';
    out += xnet::QueryEscape(v);
  }
  return out;
}

Exchange SendRequest(const RequestProfile& profile, const std::string& method, const std::string& path,
                     const std::map<std::string, std::string>& query, const RequestBody* body,
                     const RequestResult* result) {
  Exchange x;
  Reply& reply = x.reply;

  // The body, built wholly in memory.
  std::string payload;
  std::string contentType = "application/json";
  std::string contentEncoding;
  uint64_t byteCount = 0;
  if (body != nullptr) {
    std::string raw;
    bool gzipIt = body->gzipIt;
    if (body->json) {
      json::Writer w;
      body->json(w);
      if (w.error()) {
        reply.Err = w.error();
        return x;
      }
      raw = w.str();
      gzipIt = true;
    } else {
      raw = body->bytes;
      contentType = body->contentType;
      contentEncoding = body->contentEncoding;
    }
    if (profile.gzipEnabled && gzipIt) {
      if (Error err = Gzip(raw, profile.compressionLevel, payload)) {
        reply.Err = err;
        return x;
      }
      contentEncoding = "gzip";
      byteCount = payload.size();
    } else {
      payload = std::move(raw);
    }
  }

  xnet::Request req;
  req.method = method;
  req.url = profile.baseURL + "/" + std::string(profile.version) + path;
  if (!query.empty()) req.url += "?" + EncodeQuery(query);
  // A URL that does not parse (a bad base URL option) fails the request
  // before anything is sent.
  if (xnet::URL parsed; Error err = xnet::ParseURL(req.url, parsed)) {
    reply.Err = err;
    return x;
  }
  if (profile.headers != nullptr) {
    for (const auto& [name, value] : profile.headers->Fields()) req.header.Add(name, value);
  }
  req.header.Add("Content-Type", contentType);
  if (!contentEncoding.empty()) req.header.Add("Content-Encoding", contentEncoding);
  const bool rawResult = result != nullptr && result->raw != nullptr;
  if (rawResult && !result->accept.empty()) req.header.Set("Accept", result->accept);
  if (rawResult && !result->acceptEncoding.empty()) {
    req.header.Set("Accept-Encoding", result->acceptEncoding);
  } else {
    req.acceptEncoding = "gzip";  // answers may come compressed; decoded by the transport
  }
  if (body != nullptr) req.body = &payload;
  req.followRedirects = false;
  req.maxBodyBytes = kMaxReplyBytes;

  // The transport's own limit ends the request (with its WARN lines); the
  // context's deadline is a backstop in case the transport misses it.
  req.timeout = profile.timeout;
  const Context ctx = Context::WithTimeout(profile.timeout + kWatchdogGrace);
  std::shared_ptr<xnet::RoundTripper> transport = profile.transport;
  if (!transport) transport = xnet::DefaultTransport();
  xnet::Response resp;
  x.sent = true;
  Error err = transport ? transport->RoundTrip(ctx, req, resp)
                        : Error(std::string(profile.clientName) + ": no transport");
  // A body the transport could not read in full (too large, cut off) fills
  // no result target.
  const bool bodyComplete = !err;
  const bool answered = resp.StatusCode != 0;
  if (!err && !answered) err = Error("HTTP nil response");
  // A refused redirect fails the exchange; its body is dropped unread.
  const bool refused = !err && IsRedirect(resp.StatusCode) && !resp.Header.Get("Location").empty();
  if (refused) {
    err = Error(xnet::RequestErrorPrefix(method, req.url) + ": " + std::string(profile.clientName) +
                " does not follow HTTP redirects");
  }
  if (!err && resp.StatusCode > 299) {
    std::string text = "HTTP Status Code: " + resp.Status;
    if (profile.statusErrorNamesBytes) text += " [sending " + std::to_string(byteCount) + " bytes]";
    err = Error(text);
  }
  if (answered && byteCount == 0 && body != nullptr) byteCount = payload.size();
  x.bytesSent = byteCount;

  bool consumed = false;
  if (answered && bodyComplete && !refused && result != nullptr && resp.ContentLength != 0 && method != "HEAD") {
    consumed = true;
    if (rawResult) {
      *result->raw = resp.Body;
    } else if (result->decode) {
      // The first JSON value of the body, read as from a stream: an empty
      // stream of unstated length is no value and no error.
      size_t end = 0;
      Error decodeErr = json::ScanFirstValue(resp.Body, end);
      if (!decodeErr) {
        decodeErr = result->decode(std::string_view(resp.Body).substr(0, end));
      } else if (decodeErr.text() == "EOF" && resp.ContentLength < 0) {
        decodeErr = Error();
      }
      if (decodeErr && !err) err = decodeErr;
    }
  }

  const bool logs = profile.log != nullptr && profile.log->has_value();
  if (answered && !err && !consumed && logs && !resp.Body.empty()) {
    (*profile.log)->Warnf("{} {} unexpected payload[{}] {}", method, path, resp.Body.size(),
                          text::Quote(Printable(resp.Body, 50)));
  }

  if (answered) reply.Response = ApiResponse{resp.StatusCode, resp.Status, resp.Header};
  reply.Err = err;
  return x;
}

}  // namespace lk::apiclient
