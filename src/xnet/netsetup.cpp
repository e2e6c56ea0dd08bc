#include <cstdlib>
#include <mutex>
#include <string>

#include "core/text.h"
#include "xnet/transport.h"
#include "xnet/url.h"

namespace lk::xnet {
namespace {

std::mutex default_mu;
std::shared_ptr<Transport> default_transport;

constexpr char kNoSocks[] = "socks5 proxies are not supported yet";

// Whether `value` of a SOCKS variable names a usable SOCKS5 proxy: with
// "socks://" in front when it has no scheme, a URL with scheme socks or
// socks5, a host, and a port from 1 to 65535 when one is given. Anything else
// (an HTTP proxy URL in ALL_PROXY, a text that does not parse) names none.
bool NamesSocksProxy(std::string value) {
  if (value.find("://") == std::string::npos) value = "socks://" + value;
  URL u;
  if (ParseURL(value, u) || (u.scheme != "socks" && u.scheme != "socks5") || u.Hostname().empty()) return false;
  const std::string port = u.Port();
  if (port.empty()) return true;
  uint64_t n = 0;
  return !text::ParseUint(port, 10, 16, n) && n >= 1;
}

// The SOCKS5 dialer named by the environment (the first of SOCKS_SERVER,
// ALL_PROXY and all_proxy that names one), or none: "auto" then picks
// HTTP(S) proxies per request. SOCKS5 dialers are not built yet, so a named
// one is an error rather than a silent route around the operator's proxy.
Error DialerFromEnvironment(std::shared_ptr<Dialer>& out) {
  out = nullptr;
  for (const char* name : {"SOCKS_SERVER", "ALL_PROXY", "all_proxy"}) {
    const char* v = std::getenv(name);
    if (v && *v && NamesSocksProxy(v)) return Error(kNoSocks);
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
