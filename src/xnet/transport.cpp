#include "xnet/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>
#include <vector>

#include "core/text.h"
#include "log/log.h"
#include "xnet/address.h"
#include "xnet/proxy_env.h"
#include "xnet/url.h"

namespace lk::xnet {
namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A context with a done signal is looked at this often while a request waits.
constexpr milliseconds kCancelPoll(20);
// Curl waits are cut to this so that the loop looks at its own limits.
constexpr milliseconds kMaxWait(1000);
constexpr size_t kMaxIdleHandles = 8;
constexpr int kMaxRedirects = 10;
// Given to curl as the address of every host name, so that curl never looks
// names up itself (some only a proxy can resolve): our dialer receives the
// name and connects. TEST-NET-1, never dialled.
constexpr char kFakeAddress[] = "192.0.2.1";

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Go's isDomainOrSubdomain: credentials follow a redirect only there.
bool IsDomainOrSubdomain(const std::string& sub, const std::string& parent) {
  if (sub == parent) return true;
  if (sub.find_first_of(":%") != std::string::npos) return false;  // IPv6 literals
  return sub.size() > parent.size() && sub.ends_with(parent) && sub[sub.size() - parent.size() - 1] == '.';
}

// What the curl callbacks of one exchange share.
struct Transfer {
  Response* resp = nullptr;
  // The answer's status line.
  int status = 0;
  std::string reason;
  bool headerDone = false;  // the final answer's header block is complete
  // Connecting: to `dest` through `dialer`, or with Dial under `dialCtx`.
  std::string dest;
  bool viaProxy = false;
  Dialer* dialer = nullptr;
  const Context* dialCtx = nullptr;
  Duration dialTimeout{};
  Error dialErr;
  std::optional<Steady::time_point> connectedAt;
  // A tunnel through an HTTP proxy: its CONNECT was sent at this time and
  // the proxy's answer is not complete yet.
  std::optional<Steady::time_point> connectSentAt;
  // Sending.
  size_t bodySize = 0;
  bool headerOut = false;
  size_t bodyOut = 0;
  std::optional<Steady::time_point> sentAt;
  // Receiving: the most body bytes accepted (0: no limit).
  size_t maxBody = 0;
  bool bodyTooLarge = false;
  size_t bodyBytes = 0;
  // A 2xx answer's body goes here as it arrives, not into resp->Body.
  BodySink* sink = nullptr;
  bool sinkStarted = false;
};

// Empties `resp` for a new answer; its body's buffer stays for reuse.
void ClearKeepingBuffer(Response& resp) {
  std::string body = std::move(resp.Body);
  body.clear();
  resp = Response{};
  resp.Body = std::move(body);
}

size_t OnBody(char* data, size_t size, size_t n, void* p) {
  auto* x = static_cast<Transfer*>(p);
  const size_t len = size * n;
  if (x->maxBody > 0 && x->bodyBytes + len > x->maxBody) {
    x->bodyTooLarge = true;
    return 0;  // anything short of the whole chunk aborts the transfer
  }
  x->bodyBytes += len;
  if (x->sink != nullptr && x->status >= 200 && x->status <= 299) {
    if (!x->sinkStarted) {
      x->sinkStarted = true;
      x->sink->Start();
    }
    x->sink->Write(std::string_view(data, len));
  } else {
    x->resp->Body.append(data, len);
  }
  return len;
}

size_t OnHeader(char* data, size_t size, size_t n, void* p) {
  auto* x = static_cast<Transfer*>(p);
  const std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new answer (after an interim one) replaces the header.
    x->resp->Header.Clear();
    x->sinkStarted = false;
    x->headerDone = false;
    x->status = 0;
    x->reason.clear();
    std::string_view rest = line.substr(std::min(line.find(' '), line.size()));
    rest = Trim(rest);
    size_t i = 0;
    for (; i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i])); ++i) {
      x->status = x->status * 10 + (rest[i] - '0');
    }
    x->reason = std::string(Trim(rest.substr(i)));
  } else if (Trim(line).empty()) {
    x->headerDone = x->status >= 200;
  } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    x->resp->Header.Add(std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1))));
  }
  return size * n;
}

// Notes when the request (header and body) has been handed to the network:
// the response-header time-out counts from there. A CONNECT to an HTTP proxy
// is tunnel set-up instead: its answer is awaited on a clock of its own, and
// the TLS handshake with the server starts once the tunnel is up.
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* p) {
  auto* x = static_cast<Transfer*>(p);
  const std::string_view text(data, size);
  if (type == CURLINFO_HEADER_OUT && text.starts_with("CONNECT ")) {
    x->connectSentAt = Steady::now();
  } else if (type == CURLINFO_HEADER_IN && x->connectSentAt) {
    // Curl hands over the proxy's answer a line at a time; the empty line
    // ends it. A refusal fails the transfer; a 407 retry sends a new CONNECT.
    if (Trim(text).empty()) {
      x->connectSentAt.reset();
      x->connectedAt = Steady::now();
    }
  } else if (type == CURLINFO_HEADER_OUT) {
    x->headerOut = true;
    x->bodyOut = 0;
    x->sentAt.reset();
    if (x->bodySize == 0) x->sentAt = Steady::now();
  } else if (type == CURLINFO_DATA_OUT && x->headerOut && !x->sentAt) {
    x->bodyOut += size;
    if (x->bodyOut >= x->bodySize) x->sentAt = Steady::now();
  }
  return 0;
}

curl_socket_t OnOpenSocket(void* p, curlsocktype purpose, curl_sockaddr*) {
  auto* x = static_cast<Transfer*>(p);
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  Conn conn;
  Error err = x->dialer ? x->dialer->Dial(*x->dialCtx, "tcp", x->dest, conn)
                        : Dial(x->dialCtx, "tcp", x->dest, x->dialTimeout, Duration::zero(), conn);
  if (err) {
    if (!x->dialErr) x->dialErr = x->viaProxy ? Error::Wrap("proxyconnect tcp", err) : err;
    return CURL_SOCKET_BAD;
  }
  x->connectedAt = Steady::now();
  return conn.fd;
}

int OnSockopt(void*, curl_socket_t, curlsocktype) { return CURL_SOCKOPT_ALREADY_CONNECTED; }

int64_t ContentLength(const Header& h) {
  const std::string_view v = h.Get("Content-Length");
  int64_t n = -1;
  if (v.empty() || text::ParseInt(v, 10, 64, n) || n < 0) return -1;
  return n;
}

// One easy handle with a multi handle of its own, which holds the handle's
// connection cache.
struct Handle {
  CURL* easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  ~Handle() {
    curl_multi_cleanup(multi);
    curl_easy_cleanup(easy);
  }
};

}  // namespace

struct Transport::Pool {
  std::mutex mu;
  std::vector<std::unique_ptr<Handle>> idle;
  std::optional<URL> proxy;     // kProxy
  Error proxyErr;               // kProxy with a URL that does not parse
  std::optional<ProxyEnv> env;  // kEnvironment

  std::unique_ptr<Handle> Acquire() {
    {
      std::lock_guard<std::mutex> lk(mu);
      if (!idle.empty()) {
        auto h = std::move(idle.back());
        idle.pop_back();
        return h;
      }
    }
    auto h = std::make_unique<Handle>();
    if (!h->easy || !h->multi) return nullptr;
    return h;
  }

  void Release(std::unique_ptr<Handle> h) {
    std::lock_guard<std::mutex> lk(mu);
    if (idle.size() < kMaxIdleHandles) idle.push_back(std::move(h));
  }
};

// One request on the wire: the original request or a redirect's.
struct Transport::Hop {
  URL url;
  std::string urlText;
  std::string method;
  const std::string* body = nullptr;
  Header header;
  bool basicAuth = false;
  std::string user, password;
  std::string acceptEncoding;
  size_t maxBody = 0;
  BodySink* sink = nullptr;
  std::optional<Steady::time_point> timeoutAt;  // the request's overall limit
  Duration timeout{};
};

Transport::Transport(Settings settings) : settings_(std::move(settings)), pool_(std::make_unique<Pool>()) {
  GlobalInit();
  if (settings_.route.kind == Route::Kind::kProxy) {
    URL u;
    if (Error err = ParseURL(settings_.route.proxy, u)) {
      pool_->proxyErr = err;
    } else {
      pool_->proxy = u;
    }
  } else if (settings_.route.kind == Route::Kind::kEnvironment) {
    pool_->env.emplace(ProxySettings::FromEnvironment());
  }
}

Transport::~Transport() = default;

void Transport::CloseIdleConnections() {
  std::vector<std::unique_ptr<Handle>> idle;
  {
    std::lock_guard<std::mutex> lk(pool_->mu);
    idle.swap(pool_->idle);
  }
}

Error Transport::RoundTrip(const Context& ctx, const Request& req, Response& resp) {
  ClearKeepingBuffer(resp);
  Hop hop;
  if (Error err = ParseURL(req.url, hop.url)) return err;
  hop.urlText = req.url;
  hop.method = req.method.empty() ? "GET" : req.method;
  hop.body = req.body;
  hop.header = req.header;
  hop.basicAuth = req.basicAuth;
  hop.user = req.user;
  hop.password = req.password;
  hop.acceptEncoding = req.acceptEncoding;
  hop.maxBody = req.maxBodyBytes;
  hop.sink = req.sink;
  if (req.timeout > Duration::zero()) {
    hop.timeout = req.timeout;
    hop.timeoutAt = Steady::now() + req.timeout;
  }
  const std::string firstHost = hop.url.Hostname();

  for (int redirects = 0;; ++redirects) {
    auto fail = [&](const Error& cause) { return Error::Wrap(RequestErrorPrefix(hop.method, hop.urlText), cause); };
    if (Error err = ctx.Err()) return fail(err);
    if (Error err = Exchange(ctx, hop, resp)) return fail(err);

    const int code = resp.StatusCode;
    const bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    const std::string location(resp.Header.Get("Location"));
    if (!req.followRedirects || !redirect || location.empty()) return Error();
    if (redirects == kMaxRedirects) return fail(Error("stopped after 10 redirects"));
    URL next;
    if (Error err = ResolveURL(hop.url, location, next)) {
      return fail(Error("failed to parse Location header " + text::Quote(location) + ": " + err.text()));
    }
    if (code != 307 && code != 308) {
      if (hop.method != "GET" && hop.method != "HEAD") hop.method = "GET";
      hop.body = nullptr;
    }
    if (!IsDomainOrSubdomain(next.Hostname(), firstHost)) {
      hop.basicAuth = false;
      for (const char* name : {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"}) hop.header.Del(name);
    }
    if (!hop.header.Has("Referer") && !(hop.url.scheme == "https" && next.scheme == "http")) {
      URL ref = hop.url;
      ref.fragment.clear();
      hop.header.Add("Referer", ref.String());
    }
    hop.url = next;
    hop.urlText = next.String();
  }
}

Error Transport::Exchange(const Context& ctx, const Hop& hop, Response& resp) const {
  ClearKeepingBuffer(resp);
  const URL& u = hop.url;
  if (u.scheme != "http" && u.scheme != "https") return Error("unsupported protocol scheme " + text::Quote(u.scheme));
  if (u.host.empty()) return Error("http: no Host in request URL");

  // The proxy of this request, if any.
  std::optional<URL> proxy;
  switch (settings_.route.kind) {
    case Route::Kind::kDirect:
    case Route::Kind::kDialer:
      break;
    case Route::Kind::kEnvironment:
      if (Error err = pool_->env->ProxyFor(u, proxy)) return err;
      break;
    case Route::Kind::kProxy:
      if (pool_->proxyErr) return pool_->proxyErr;
      if (!u.host.starts_with("169.254.")) proxy = pool_->proxy;
      break;
  }
  std::string proxyScheme;
  if (proxy) {
    proxyScheme = proxy->scheme == "socks5" ? "socks5h" : proxy->scheme;
    if (proxyScheme != "http" && proxyScheme != "https" && proxyScheme != "socks5h") {
      return Error("proxyconnect tcp: unsupported proxy scheme " + text::Quote(proxy->scheme));
    }
  }

  std::unique_ptr<Handle> h = pool_->Acquire();
  if (!h) return Error("cannot create a curl handle");
  CURL* c = h->easy;
  curl_easy_reset(c);  // keeps the handle's caches; the connections live in h->multi

  // Every connection goes through our dialer, which gets the name.
  Context dialCtx = ctx;
  if (hop.timeoutAt && (!dialCtx.deadline || *hop.timeoutAt < *dialCtx.deadline)) dialCtx.deadline = hop.timeoutAt;
  Transfer x;
  x.resp = &resp;
  x.dest = proxy ? proxy->HostPort() : u.HostPort();
  x.viaProxy = proxy.has_value();
  x.dialer = settings_.route.kind == Route::Kind::kDialer ? settings_.route.dialer.get() : nullptr;
  x.dialCtx = &dialCtx;
  x.dialTimeout = settings_.timeouts.dial;
  x.bodySize = hop.body ? hop.body->size() : 0;
  x.maxBody = hop.maxBody;
  x.sink = hop.sink;
  const std::string destHost = proxy ? proxy->Hostname() : u.Hostname();
  const std::string destPort = x.dest.substr(x.dest.rfind(':') + 1);

  curl_slist* resolve = nullptr;
  const std::string resolveEntry = destHost + ":" + destPort + ":" + kFakeAddress;
  if (!GetIP(destHost) && destHost.find(':') == std::string::npos) {
    resolve = curl_slist_append(resolve, resolveEntry.c_str());
  }

  std::vector<std::string> lines;
  for (const auto& [name, value] : hop.header.Fields())
    lines.push_back(value.empty() ? name + ";" : name + ": " + value);
  // Curl's own defaults that Go's transport would not send.
  if (!hop.header.Has("Accept")) lines.push_back("Accept:");
  if (!hop.header.Has("Content-Type")) lines.push_back("Content-Type:");
  lines.push_back("Expect:");
  curl_slist* headers = nullptr;
  for (const std::string& l : lines) headers = curl_slist_append(headers, l.c_str());

  char errbuf[CURL_ERROR_SIZE] = {};
  // Curl gets the path escaped as on the wire (a space as %20).
  const std::string url = u.scheme + "://" + u.host + u.RequestURI();
  const std::string proxyUrl = proxy ? proxyScheme + "://" + proxy->HostPort() : std::string();
  const bool insecure = settings_.insecureSkipVerify;

  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
  curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &x);
  curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, OnSockopt);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);  // feeds OnDebug only
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, OnDebug);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &x);
  curl_easy_setopt(c, CURLOPT_MAXAGE_CONN,
                   static_cast<long>(std::chrono::ceil<std::chrono::seconds>(settings_.timeouts.idleConn).count()));
  // The proxy is chosen above; curl must not look at the environment.
  curl_easy_setopt(c, CURLOPT_PROXY, proxyUrl.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  if (proxy) {
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (proxy->hasUser) {
      curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, proxy->user.c_str());
      curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
    }
  }

  // TLS, for the server and for an https proxy alike.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, insecure ? 0L : 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, insecure ? 0L : 2L);
  curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYPEER, insecure ? 0L : 1L);
  curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYHOST, insecure ? 0L : 2L);
  // Given roots replace the default bundle file and directory.
  const auto& serverRoots = settings_.serverRootsPem ? settings_.serverRootsPem : settings_.rootsPem;
  if (serverRoots) {
    curl_blob blob{const_cast<char*>(serverRoots->data()), serverRoots->size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  if (const auto& roots = settings_.rootsPem) {
    curl_blob blob{const_cast<char*>(roots->data()), roots->size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(c, CURLOPT_PROXY_CAINFO_BLOB, &blob);
    curl_easy_setopt(c, CURLOPT_PROXY_CAINFO, nullptr);
    curl_easy_setopt(c, CURLOPT_PROXY_CAPATH, nullptr);
  }

  if (!hop.acceptEncoding.empty()) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, hop.acceptEncoding.c_str());
  if (hop.basicAuth) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(c, CURLOPT_USERNAME, hop.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, hop.password.c_str());
  }
  const std::string& m = hop.method;
  if (m == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (hop.body || m == "POST" || m == "PUT" || m == "PATCH") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, hop.body ? hop.body->data() : "");
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(x.bodySize));
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, m.c_str());
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    if (m != "GET") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  // The multi interface lets the waits be cut short for the context and the
  // time limits that curl does not know.
  const bool tls = proxy ? proxyScheme == "https" || u.scheme == "https" : u.scheme == "https";
  const Timeouts& limits = settings_.timeouts;
  enum class Stop { kNone, kTimeout, kHeaderTimeout, kConnectTimeout, kTLSTimeout } stop = Stop::kNone;
  CURLcode rc = CURLE_OK;
  Error ctxErr;
  curl_multi_add_handle(h->multi, c);
  while (true) {
    int running = 0;
    if (curl_multi_perform(h->multi, &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(h->multi, &queued)) {
        if (msg->msg == CURLMSG_DONE) rc = msg->data.result;
      }
      break;
    }
    if ((ctxErr = ctx.Err())) break;
    const auto now = Steady::now();
    std::optional<Steady::time_point> due;
    auto check = [&](std::optional<Steady::time_point> at, Stop why) {
      if (!at) return false;
      if (now >= *at) {
        stop = why;
        return true;
      }
      if (!due || *at < *due) due = at;
      return false;
    };
    if (check(hop.timeoutAt, Stop::kTimeout)) break;
    if (x.sentAt && !x.headerDone && check(*x.sentAt + limits.responseHeader, Stop::kHeaderTimeout)) break;
    if (x.connectSentAt && check(*x.connectSentAt + limits.responseHeader, Stop::kConnectTimeout)) break;
    if (tls && x.connectedAt && !x.connectSentAt && !x.headerOut &&
        check(*x.connectedAt + limits.tlsHandshake, Stop::kTLSTimeout)) {
      break;
    }
    if (ctx.deadline && (!due || *ctx.deadline < *due)) due = ctx.deadline;
    auto wait = ctx.done ? kCancelPoll : kMaxWait;
    if (due) wait = std::min(wait, std::chrono::ceil<milliseconds>(*due - now));
    curl_multi_poll(h->multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  if (rc != CURLE_OK && !ctxErr && stop == Stop::kNone) {
    // A dial cut short by the context or the overall limit.
    ctxErr = ctx.Err();
    if (!ctxErr && hop.timeoutAt && Steady::now() >= *hop.timeoutAt) stop = Stop::kTimeout;
  }
  if (stop == Stop::kTimeout) {
    // Removing an unfinished transfer closes its connection.
    const std::string uri = u.RequestURI();
    log::Warnf("Cancelling request with uri {}", text::Quote(uri));
    const auto t0 = Steady::now();
    curl_multi_remove_handle(h->multi, c);
    log::Warnf("Request with uri {} successfully cancelled after {}", text::Quote(uri),
               text::FormatDuration(Steady::now() - t0));
  } else {
    curl_multi_remove_handle(h->multi, c);
  }
  curl_slist_free_all(headers);
  curl_slist_free_all(resolve);
  pool_->Release(std::move(h));

  const bool ok = !ctxErr && stop == Stop::kNone && rc == CURLE_OK;
  if (ok || x.headerDone) {
    resp.StatusCode = x.status;
    resp.Status = std::to_string(x.status) + " " + (x.reason.empty() ? std::string(StatusText(x.status)) : x.reason);
    if (!hop.acceptEncoding.empty() && EqualFold(resp.Header.Get("Content-Encoding"), hop.acceptEncoding)) {
      resp.Header.Del("Content-Encoding");
      resp.Header.Del("Content-Length");
    }
    // These answers have no body, whatever their header says.
    const bool noBody = x.status < 200 || x.status == 204 || x.status == 304;
    resp.ContentLength = noBody ? 0 : ContentLength(resp.Header);
    if (x.bodyTooLarge) resp.Body.clear();
  } else {
    resp.Header.Clear();
    resp.Body.clear();
  }
  if (ok) return Error();
  if (ctxErr) return ctxErr;
  switch (stop) {
    case Stop::kTimeout:
      return Error("request timed out after " + text::FormatDuration(hop.timeout) + " (Client.Timeout exceeded while " +
                   (x.headerDone ? "reading body)" : "awaiting headers)"));
    case Stop::kHeaderTimeout:
      return Error("net/http: timeout awaiting response headers");
    case Stop::kConnectTimeout:
      return Error("proxyconnect tcp: i/o timeout");
    case Stop::kTLSTimeout:
      return Error("net/http: TLS handshake timeout");
    case Stop::kNone:
      break;
  }
  if (x.dialErr) return x.dialErr;
  if (x.bodyTooLarge) return Error("reply body exceeds the limit of " + std::to_string(hop.maxBody) + " bytes");
  return Error(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
}

}  // namespace lk::xnet
