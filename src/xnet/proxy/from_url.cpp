/*
 * Turns a proxy URL, or the proxy variables of the environment, into a dialer. FromEnvironment
 * feeds candidate values through ParseURL and FromURL until one succeeds, then wraps the result in
 * a PerHost when an exclusion list is set.
 */
#include <cstdlib>

#include "core/text.h"
#include "xnet/proxy/proxy.h"

namespace lk::xnet::proxy {

Error FromURL(const URL* u, std::shared_ptr<Dialer> forward, std::shared_ptr<Dialer>& out) {
  if (u == nullptr || u->host.empty() || u->scheme.empty()) return Error("proxy: invalid URL");
  std::string addr = u->host;
  if (u->Port().empty()) {
    addr += ":1080";
    std::string host, port;
    // The split is only a check and its parts are dropped; `addr` keeps the appended port, as in
    // "proxy.local:1080".
    if (SplitHostPort(addr, host, port)) return Error("proxy: invalid Host " + u->host);
  } else {
    uint64_t port = 0;
    // The 16-bit limit already rejects 65536 and above, so only zero needs its own test.
    if (text::ParseUint(u->Port(), 10, 16, port) || port < 1) return Error("proxy: invalid port in " + u->host);
  }
  if (u->scheme != "socks5" && u->scheme != "socks") return Error("proxy: unknown scheme: " + u->scheme);
  out = std::make_shared<Socks5>(addr, u->hasUser ? u->user : "", u->hasPassword ? u->password : "",
                                 std::move(forward));
  return Error();
}

std::shared_ptr<Dialer> FromEnvironment() {
  std::shared_ptr<Dialer> socks;
  for (const char* name : {"SOCKS_SERVER", "ALL_PROXY", "all_proxy"}) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') continue;
    std::string value = v;
    if (value.find("://") == std::string::npos) value = "socks://" + value;
    URL u;
    // Both calls return an Error that is true on failure, so the search stops only when both
    // succeed.
    if (!ParseURL(value, u) && !FromURL(&u, DirectDialer(), socks)) break;
    socks = nullptr;
  }
  if (!socks) return DirectDialer();
  const char* noProxy = std::getenv("NO_PROXY");
  if (noProxy == nullptr || *noProxy == '\0') noProxy = std::getenv("no_proxy");
  if (noProxy == nullptr || *noProxy == '\0') return socks;
  auto perHost = std::make_shared<PerHost>(socks, DirectDialer());
  perHost->AddFromString(noProxy);
  return perHost;
}

}  // namespace lk::xnet::proxy
