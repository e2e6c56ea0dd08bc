/*
 * Builds the query strings and list values of the client's requests and sends those requests.
 * HttpTransport settles on its transport once, at construction; Do then copies the request and the
 * fixed settings into an xnet::Request and returns that transport's result unchanged.
 */
#include "elastic/http.h"

#include "xnet/url.h"

namespace lk::elastic {

#if defined(__x86_64__)
#define LK_GOARCH "amd64"
#elif defined(__aarch64__)
#define LK_GOARCH "arm64"
#elif defined(__i386__)
#define LK_GOARCH "386"
#else
#define LK_GOARCH "unknown"
#endif

const char kUserAgent[] = "elastic/6.1.14 (linux-" LK_GOARCH ")";

namespace {

// A copy of the process's transport, so that the client's connections go
// away with it; certificate checks stay off when the process turned them off.
std::shared_ptr<xnet::RoundTripper> TransportFor(const HttpSettings& s) {
  // A transport given in the settings is used as it is; the two insecure flags then play no part.
  if (s.transport) return s.transport;
  const bool insecure = s.insecure_skip_verify || xnet::DefaultTransport()->settings().insecureSkipVerify;
  return xnet::GetRoundTripper(nullptr, insecure);
}

}  // namespace

std::string Encode(const Values& v) {
  std::string out;
  for (const auto& [key, values] : v) {
    for (const std::string& value : values) {
      // After the first pair `out` holds at least "=", so this test separates pairs even when key
      // and value are empty. A key without values adds nothing.
      if (!out.empty()) out += '&';
      out += xnet::QueryEscape(key);
      out += '=';
      out += xnet::QueryEscape(value);
    }
  }
  return out;
}

std::string JoinComma(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) {
    if (!out.empty()) out += ',';
    out += s;
  }
  return out;
}

// settings_ is declared before transport_ and so is initialized first, which
// TransportFor(settings_) depends on.
HttpTransport::HttpTransport(HttpSettings settings)
    : settings_(std::move(settings)), transport_(TransportFor(settings_)) {}

Error HttpTransport::Do(const Context& ctx, const HttpRequest& req, Response& resp) {
  xnet::Request r;
  r.method = std::string(req.method);
  r.url = std::string(req.url);
  r.header.Add("User-Agent", kUserAgent);
  r.header.Add("Accept", "application/json");
  r.header.Add("Content-Type", req.content_type.empty() ? "application/json" : std::string(req.content_type));
  for (const auto& [name, value] : settings_.header.Fields()) r.header.Add(name, value);
  r.body = req.body;
  r.basicAuth = req.basic_auth && !settings_.header.Has("Authorization");
  r.user = std::string(req.user);
  r.password = std::string(req.password);
  r.followRedirects = true;
  r.acceptEncoding = "gzip";
  r.timeout = settings_.timeout;
  r.maxBodyBytes = settings_.max_body_bytes;
  r.sink = req.sink;
  return transport_->RoundTrip(ctx, r, resp);
}

}  // namespace lk::elastic
