/*
 * Builds the process-wide HTTP transport from a proxy text and two certificate switches, and hands
 * it out under a mutex. NetSetup turns the text into a route and replaces the shared transport
 * only after every step that can return an error has passed. DefaultTransport creates one with
 * default settings when none is installed yet, and GetRoundTripper derives a separate transport
 * from the settings of an existing one.
 */
#include <cstdlib>
#include <mutex>
#include <string>

#include "core/text.h"
#include "xnet/proxy/proxy.h"
#include "xnet/transport.h"
#include "xnet/url.h"

namespace lk::xnet {
namespace {

std::mutex default_mu;
std::shared_ptr<Transport> default_transport;

}  // namespace

Error NetSetup(const std::string& proxyUri, bool overrideOsCerts, bool skipCerts) {
  Transport::Settings s;
  s.insecureSkipVerify = skipCerts;
  if (proxyUri == "auto") {
    std::shared_ptr<Dialer> d = proxy::FromEnvironment();
    // DirectDialer is one shared object, so equal pointers mean that no SOCKS variable gave a
    // dialer; the route then stays with the environment instead of a fixed dialer.
    if (d == DirectDialer()) {
      s.route.kind = Route::Kind::kEnvironment;
    } else {
      s.route = Route{Route::Kind::kDialer, "", d};
    }
  } else if (!proxyUri.empty()) {
    URL u;
    if (Error err = ParseURL(proxyUri, u)) return err;
    if (u.scheme == "http" || u.scheme == "https") {
      s.route = Route{Route::Kind::kProxy, proxyUri, nullptr};
    } else if (u.scheme == "socks" || u.scheme == "socks5") {
      std::shared_ptr<Dialer> d;
      if (Error err = proxy::FromURL(&u, DirectDialer(), d)) return err;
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

std::shared_ptr<Transport> GetRoundTripper(const std::shared_ptr<Transport>& t, bool insecure,
                                           std::shared_ptr<const std::string> serverRoots) {
  Transport::Settings s = (t ? t : DefaultTransport())->settings();
  s.insecureSkipVerify = insecure;
  // A null `serverRoots` keeps the roots that came with the base settings.
  if (serverRoots) s.serverRootsPem = std::move(serverRoots);
  return std::make_shared<Transport>(std::move(s));
}

}  // namespace lk::xnet
