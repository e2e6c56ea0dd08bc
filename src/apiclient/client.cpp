#include "apiclient/client.h"

#include <algorithm>
#include <set>

#include "apiclient/gzip.h"
#include "core/json/scan.h"
#include "core/text.h"
#include "xnet/url.h"

namespace lk::apiclient {

namespace {

constexpr Duration kWatchdogGrace = std::chrono::seconds(1);

// Package-wide state. Never destroyed: clients held in other globals may be
// destroyed after this file's statics at exit.
struct Registry {
  std::mutex mu;
  std::string baseURL = kDefaultBaseURL;
  std::set<const Client*> clients;
  Stats retired;  // the counts of destroyed clients: the package total only grows
};

Registry& Reg() {
  static Registry* const r = new Registry;
  return *r;
}

void Add(Stats& total, const Stats& s) {
  total.Requests += s.Requests;
  total.Bytes += s.Bytes;
  for (const auto& [name, n] : s.BytesByEndpoint) total.BytesByEndpoint[name] += n;
}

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

std::string EndpointName(std::string_view path) {
  if (path.size() < 2 || path[0] != '/') return "_";
  const size_t end = path.find('/', 1);
  std::string_view first = path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
  return first.empty() ? "_" : std::string(first);
}

void SetBaseURL(std::string url) {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lk(reg.mu);
  reg.baseURL = std::move(url);
}

std::string BaseURL() {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lk(reg.mu);
  return reg.baseURL;
}

std::shared_ptr<Client> Client::New(const std::string& token, std::shared_ptr<xnet::RoundTripper> transport) {
  std::shared_ptr<Client> c(new Client(token, std::move(transport)));
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lk(reg.mu);
  reg.clients.insert(c.get());
  return c;
}

Client::Client(const std::string& token, std::shared_ptr<xnet::RoundTripper> transport)
    : Agents(*this), Asserts(*this), Events(*this), Hosts(*this), Queries(*this), transport_(std::move(transport)) {
  headers_.Add("Accept", "application/json");
  headers_.Add("Cache-Control", "no-cache, no-store");
  headers_.Add("Pragma", "no-cache");
  headers_.Add("Authorization", "Bearer " + token);
  headers_.Add("User-Agent", std::string("larkspindle-go-api-client/") + kClientVersion);
}

Client::~Client() {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lk(reg.mu);
  reg.clients.erase(this);
  Add(reg.retired, GetStats());
}

void Client::SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
void Client::SetLogger(std::optional<log::Logger> logger) { log_ = logger; }
void Client::SetTimeout(Duration timeout) { timeout_ = timeout; }

Stats Client::GetStats() const {
  std::lock_guard<std::mutex> lk(statsMu_);
  Stats s;
  s.Requests = requestCount_;
  s.BytesByEndpoint = bytesSent_;
  for (const auto& [name, n] : bytesSent_) s.Bytes += n;
  return s;
}

Stats GetStats() {
  Registry& reg = Reg();
  std::lock_guard<std::mutex> lk(reg.mu);
  Stats total = reg.retired;
  for (const Client* c : reg.clients) Add(total, c->GetStats());
  return total;
}

Reply Client::MakeRequest(const std::string& method, const std::string& path,
                          const std::map<std::string, std::string>& query, const Body* body, const Result* result) {
  Reply reply;
  if (readOnly_ && method != "GET" && method != "HEAD") {
    reply.Response = ApiResponse{200, "200 OK", {}};
    return reply;
  }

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
        return reply;
      }
      raw = w.str();
      gzipIt = true;
    } else {
      raw = body->bytes;
      contentType = body->contentType;
      contentEncoding = body->contentEncoding;
    }
    if (gzipEnabled_ && gzipIt) {
      if (Error err = Gzip(raw, compressionLevel_, payload)) {
        reply.Err = err;
        return reply;
      }
      contentEncoding = "gzip";
      byteCount = payload.size();
    } else {
      payload = std::move(raw);
    }
  }

  xnet::Request req;
  req.method = method;
  req.url = BaseURL() + "/" + kApiVersion + path;
  if (!query.empty()) req.url += "?" + EncodeQuery(query);
  // A URL that does not parse (a bad "api-uri") fails the request before
  // anything is sent or counted.
  if (xnet::URL parsed; Error err = xnet::ParseURL(req.url, parsed)) {
    reply.Err = err;
    return reply;
  }
  for (const auto& [name, value] : headers_.Fields()) req.header.Add(name, value);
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
  req.timeout = timeout_;
  const Context ctx = Context::WithTimeout(timeout_ + kWatchdogGrace);
  std::shared_ptr<xnet::RoundTripper> transport = transport_;
  if (!transport) transport = xnet::DefaultTransport();
  xnet::Response resp;
  Error err = transport ? transport->RoundTrip(ctx, req, resp) : Error("api-client: no transport");
  // A body the transport could not read in full (too large, cut off) fills
  // no result target.
  const bool bodyComplete = !err;
  const bool answered = resp.StatusCode != 0;
  if (!err && !answered) err = Error("HTTP nil response");
  // A refused redirect fails the exchange; its body is dropped unread.
  const bool refused = !err && IsRedirect(resp.StatusCode) && !resp.Header.Get("Location").empty();
  if (refused) {
    err = Error(xnet::RequestErrorPrefix(method, req.url) + ": api-client does not follow HTTP redirects");
  }
  if (!err && resp.StatusCode > 299) {
    err = Error("HTTP Status Code: " + resp.Status + " [sending " + std::to_string(byteCount) + " bytes]");
  }
  if (answered && byteCount == 0 && body != nullptr) byteCount = payload.size();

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

  {
    std::lock_guard<std::mutex> lk(statsMu_);
    ++requestCount_;
    if (byteCount > 0) bytesSent_[EndpointName(path)] += byteCount;
  }

  if (answered && !err && !consumed && log_ && !resp.Body.empty()) {
    log_->Warnf("{} {} unexpected payload[{}] {}", method, path, resp.Body.size(),
                text::Quote(Printable(resp.Body, 50)));
  }

  if (answered) reply.Response = ApiResponse{resp.StatusCode, resp.Status, resp.Header};
  reply.Err = err;
  return reply;
}

}  // namespace lk::apiclient
