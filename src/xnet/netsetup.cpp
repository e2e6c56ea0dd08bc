#include <cstdlib>
#include <mutex>

#include "xnet/transport.h"
#include "xnet/url.h"

namespace lk::xnet {
namespace {

std::mutex default_mu;
std::shared_ptr<Transport> default_transport;

constexpr char kNoSocks[] = "socks5 proxies are not supported yet";

// The SOCKS5 dialer named by the environment (SOCKS_SERVER, ALL_PROXY or
// all_proxy, when not empty), or none when the environment names none:
// "auto" then picks HTTP(S) proxies per request. SOCKS5 dialers are not
// built yet, so a named one is an error rather than a silent route around
// the operator's proxy.
Error DialerFromEnvironment(std::shared_ptr<Dialer>& out) {
  out = nullptr;
  for (const char* name : {"SOCKS_SERVER", "ALL_PROXY", "all_proxy"}) {
    if (const char* v = std::getenv(name); v && *v) return Error(kNoSocks);
  }
  return Error();
}

// A SOCKS5 dialer for the proxy URL `u`, reaching the proxy through `forward`.
Error SocksDialerFromURL(const URL& u, const std::shared_ptr<Dialer>& forward, std::shared_ptr<Dialer>& out) {
  return Error(kNoSocks);
}

}  // namespace

Error NetSetup(const std::string& proxyUri, bool overrideOsCerts, bool skipCerts) {
  Transport::Settings s;
  s.insecureSkipVerify = skipCerts;
  if (proxyUri == "auto") {
    std::shared_ptr<Dialer> d;
    if (Error err = DialerFromEnvironment(d)) return err;
    if (d) {
      s.route = Route{Route::Kind::kDialer, "", d};
    } else {
      s.route.kind = Route::Kind::kEnvironment;
    }
  } else if (!proxyUri.empty()) {
    URL u;
    if (Error err = ParseURL(proxyUri, u)) return err;
    if (u.scheme == "http" || u.scheme == "https") {
      s.route = Route{Route::Kind::kProxy, proxyUri, nullptr};
    } else if (u.scheme == "socks" || u.scheme == "socks5") {
      std::shared_ptr<Dialer> d;
      if (Error err = SocksDialerFromURL(u, DirectDialer(), d)) return err;
      s.route = Route{Route::Kind::kDialer, "", d};
    } else {
      return Error("unknown scheme " + u.scheme);
    }
  }
  if (overrideOsCerts) s.rootsPem = LoadCaRootCerts();
  auto t = std::make_shared<Transport>(std::move(s));
  std::lock_guard<std::mutex> lk(default_mu);
  default_transport = std::move(t);
  return Error();
}

std::shared_ptr<Transport> DefaultTransport() {
  std::lock_guard<std::mutex> lk(default_mu);
  if (!default_transport) default_transport = std::make_shared<Transport>(Transport::Settings{});
  return default_transport;
}

std::shared_ptr<Transport> GetRoundTripper(const std::shared_ptr<Transport>& t, bool insecure) {
  Transport::Settings s = (t ? t : DefaultTransport())->settings();
  s.insecureSkipVerify = insecure;
  return std::make_shared<Transport>(std::move(s));
}

}  // namespace lk::xnet
