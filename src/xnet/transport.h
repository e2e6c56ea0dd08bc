// xnet: the process-wide HTTP machinery. One transport (libcurl) with fixed
// time-outs, a route to the outside (direct, HTTP(S) proxy, or a dialer such
// as SOCKS5), and a TLS setting (certificate checks on or off, system roots
// or the embedded bundle). Every HTTP user of the agent sends through the
// default transport that NetSetup installs, or through a copy of it made by
// GetRoundTripper.
//
// Thread safety: a Transport is safe for concurrent requests; it keeps its
// own pool of connections. NetSetup runs once at start-up, before any HTTP
// use; DefaultTransport may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "xnet/dial.h"
#include "xnet/header.h"
#include "xnet/roots.h"
#include "xnet/timeouts.h"

namespace lk::xnet {

// Takes the body of an answer in pieces as they arrive (see Request::sink).
class BodySink {
 public:
  virtual ~BodySink() = default;
  // An answer's body begins; called again when a later answer of the same
  // request (after a redirect) brings a body of its own.
  virtual void Start() = 0;
  virtual void Write(std::string_view piece) = 0;
};

struct Request {
  std::string method = "GET";  // "GET", "HEAD", "POST", "PUT", ...
  // Absolute http:// or https:// URL. Its path is sent escaped as Go's
  // URL.EscapedPath writes it ("/a b" as "/a%20b"). User information in it
  // is not sent; errors show its password as "***".
  std::string url;
  // Sent as given, in order (an empty value is sent empty). The transport
  // adds only what HTTP/1.1 needs (Host, Content-Length, and Authorization
  // for basicAuth); it never adds User-Agent, Accept, Content-Type or Expect.
  Header header;
  // Sent with a Content-Length; none: no body (POST, PUT and PATCH then send
  // "Content-Length: 0"). Must outlive RoundTrip.
  const std::string* body = nullptr;
  bool basicAuth = false;
  std::string user;
  std::string password;
  // Follow redirects (http and https, at most 10) as Go's client does: 301,
  // 302 and 303 turn into GET without body (HEAD stays HEAD), 307 and 308
  // repeat the request; credentials go only to the same host or its
  // subdomains. Off: a redirect answer is returned like any other answer.
  bool followRedirects = false;
  // Sent as Accept-Encoding, and an answer in that encoding is decoded
  // ("gzip"; its Content-Encoding and Content-Length fields are then
  // removed and ContentLength is -1); empty: the body is returned as received.
  std::string acceptEncoding;
  // Overall limit of this request (connecting, sending, reading the whole
  // answer, redirects included); zero means none. When it passes, the
  // transport cancels the request with the two WARN lines "Cancelling
  // request with uri %q" and "Request with uri %q successfully cancelled
  // after %v" (uri: path and query) and the request fails with
  // `request timed out after <timeout> (Client.Timeout exceeded while
  // awaiting headers)` (or "while reading body").
  Duration timeout = Duration::zero();
  // The most answer body bytes taken (after decoding for acceptEncoding); 0:
  // no limit. A longer body ends the transfer as it passes the limit and the
  // request fails with "reply body exceeds the limit of <n> bytes", keeping
  // the status and header but no body.
  size_t maxBodyBytes = 0;
  // When set, the body of an answer with a 2xx status goes to the sink as it
  // arrives (decoded for acceptEncoding, within maxBodyBytes) and
  // Response::Body stays empty; other answers' bodies fill Response::Body as
  // usual. Called on the thread of RoundTrip; must outlive it.
  BodySink* sink = nullptr;
};

struct Response {
  int StatusCode = 0;
  std::string Status;  // "200 OK", "503 Service Unavailable": the code and the reason phrase
  xnet::Header Header;
  // The whole body (decoded for acceptEncoding). RoundTrip keeps this
  // buffer's capacity, so a Response reused across requests takes answers
  // of the same size without growing it again.
  std::string Body;
  // The Content-Length of the answer; -1 when the answer did not state one;
  // 0 for 1xx, 204 and 304 answers, which have no body.
  int64_t ContentLength = -1;
};

// Sends one request and reads the whole answer.
class RoundTripper {
 public:
  virtual ~RoundTripper() = default;
  // Failures read `Method "url": reason` (Go's url.Error form, e.g.
  // `Post "https://h/x": dial tcp 10.0.0.1:443: connect: connection refused`);
  // when `ctx` ends first the reason is ErrCanceled or ErrDeadlineExceeded
  // (the error keeps their code). A failure before the answer's header was
  // complete leaves resp.StatusCode at 0; a failure while reading the body
  // keeps the status and the header. A URL that does not parse fails with
  // the parse error alone (`parse "url": reason`).
  virtual Error RoundTrip(const Context& ctx, const Request& req, Response& resp) = 0;
};

// How a transport reaches the outside.
struct Route {
  enum class Kind {
    kDirect,       // no proxy
    kEnvironment,  // HTTP(S) proxy per request from HTTP_PROXY, HTTPS_PROXY, NO_PROXY (either case)
    kProxy,        // every request through `proxy`, except hosts beginning with "169.254."
    kDialer,       // every connection through `dialer`
  };
  Kind kind = Kind::kDirect;
  std::string proxy;               // kProxy: the proxy URL (http or https)
  std::shared_ptr<Dialer> dialer;  // kDialer
};

// The transport's time limits; the defaults are the fixed ones of the
// process (tests shorten them).
struct Timeouts {
  Duration dial = kDialTimeout;
  Duration tlsHandshake = kTLSHandshakeTimeout;      // connected → TLS session up
  Duration responseHeader = kResponseHeaderTimeout;  // request (or a proxy's CONNECT) sent → its answer's header
  Duration idleConn = kIdleConnTimeout;              // a kept-alive connection idle longer is not reused
};

// The transport: a copyable set of settings plus a pool of connections of
// its own (copies never share connections). Errors of its own: "net/http:
// timeout awaiting response headers", "net/http: TLS handshake timeout",
// "stopped after 10 redirects", `unsupported protocol scheme "x"`; dial
// failures through a proxy read "proxyconnect tcp: dial tcp ...", and an
// HTTP proxy that does not answer a tunnel's CONNECT within the
// response-header limit "proxyconnect tcp: i/o timeout" (the TLS handshake
// limit counts from the tunnel being up). No request may run when it is
// destroyed.
class Transport : public RoundTripper {
 public:
  struct Settings {
    Route route;
    bool insecureSkipVerify = false;  // accept any server certificate and host name
    // PEM roots trusted instead of the system's store; empty: the system's.
    std::shared_ptr<const std::string> rootsPem;
    Timeouts timeouts;
    // PEM roots trusted for the server's certificate instead of `rootsPem`
    // (a proxy's is still checked against those); empty: `rootsPem`.
    std::shared_ptr<const std::string> serverRootsPem{};
  };

  explicit Transport(Settings settings);
  ~Transport() override;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  Error RoundTrip(const Context& ctx, const Request& req, Response& resp) override;
  // Closes the connections kept alive for reuse.
  void CloseIdleConnections();
  const Settings& settings() const { return settings_; }

 private:
  struct Pool;
  struct Hop;
  Error Exchange(const Context& ctx, const Hop& hop, Response& resp) const;

  const Settings settings_;
  std::unique_ptr<Pool> pool_;
};

// Builds the process-wide transport: route by `proxyUri` ("" direct; "auto"
// from the environment: a SOCKS5 dialer when SOCKS_SERVER, ALL_PROXY or
// all_proxy names one (see proxy/proxy.h), else HTTP(S) proxies per request;
// an http/https proxy URL; "socks"/"socks5" through a SOCKS5 dialer; other
// schemes fail with "unknown scheme <scheme>"), certificate checks off with
// `skipCerts`, the embedded roots with `overrideOsCerts`. Installs it as
// DefaultTransport. Returns the URL parse error (its password shown as
// "xxxxx") or the proxy error; throws std::runtime_error("invalid PEM") when
// the embedded bundle holds no certificate.
Error NetSetup(const std::string& proxyUri, bool overrideOsCerts, bool skipCerts);

// The transport installed by NetSetup; before NetSetup, a direct transport
// that checks certificates against the system's store.
std::shared_ptr<Transport> DefaultTransport();

// An independent copy of `t` (or of DefaultTransport when null): the same
// route, roots and time-outs, a pool of its own, and certificate checks off
// when `insecure` is true and on when false. With `serverRoots` the server's
// certificate is checked against those roots only.
std::shared_ptr<Transport> GetRoundTripper(const std::shared_ptr<Transport>& t, bool insecure,
                                           std::shared_ptr<const std::string> serverRoots = nullptr);

}  // namespace lk::xnet
