/*
 * Decides from the proxy variables whether an HTTP or HTTPS request goes through a proxy, and
 * which one. The ProxyEnv constructor parses both proxy texts and sorts the exclusion list into
 * networks, addresses and domain suffixes. ProxyFor picks the proxy by the request's scheme, then
 * asks UseProxy whether the host is exempt. A text that failed to parse is kept as an error until
 * a request needs it.
 */
#include "xnet/proxy_env.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/text.h"

namespace lk::xnet {
namespace {

std::string GetEnvAny(const char* a, const char* b) {
  for (const char* name : {a, b}) {
    if (const char* v = std::getenv(name); v && *v) return v;
  }
  return "";
}

// "host:port" entries by Go's net.SplitHostPort; false (and `host`, `port`
// untouched) when the text does not split.
bool SplitEntry(const std::string& s, std::string& host, std::string& port) {
  std::string h, p;
  if (SplitHostPort(s, h, p)) return false;
  host = std::move(h);
  port = std::move(p);
  return true;
}

bool IsLoopback(const IP& ip) {
  if (ip.Is4()) return ip.bytes[0] == 127;
  return std::all_of(ip.bytes.begin(), ip.bytes.begin() + 15, [](uint8_t b) { return b == 0; }) && ip.bytes[15] == 1;
}

}  // namespace

ProxySettings ProxySettings::FromEnvironment() {
  ProxySettings s;
  s.httpProxy = GetEnvAny("HTTP_PROXY", "http_proxy");
  s.httpsProxy = GetEnvAny("HTTPS_PROXY", "https_proxy");
  s.noProxy = GetEnvAny("NO_PROXY", "no_proxy");
  const char* method = std::getenv("REQUEST_METHOD");
  s.cgi = method && *method;
  return s;
}

// Go's parseProxy: a text that does not parse as a URL with scheme and host
// is tried again with "http://" in front. A text that parses neither way is
// an error for every request that would use it, not a reason to go direct.
ProxyEnv::Proxy ProxyEnv::ParseProxy(const std::string& proxy) {
  if (proxy.empty()) return {};
  URL u;
  const Error err = ParseURL(proxy, u);
  if (err || u.scheme.empty() || u.host.empty()) {
    URL retry;
    if (!ParseURL("http://" + proxy, retry)) return {retry, Error()};
  }
  if (err) return {std::nullopt, Error("invalid proxy address " + text::Quote(proxy) + ": " + err.text())};
  return {u, Error()};
}

ProxyEnv::ProxyEnv(const ProxySettings& s) : cgi_(s.cgi) {
  http_ = ParseProxy(s.httpProxy);
  https_ = ParseProxy(s.httpsProxy);
  for (const std::string& item : text::Split(s.noProxy, ",")) {
    std::string p = text::ToLower(text::TrimSpace(item));
    if (p.empty()) continue;
    if (p == "*") {
      all_ = true;
      // Later entries can be dropped, because UseProxy tests `all_` before it looks at the lists.
      return;
    }
    if (const auto net = ParseCIDR(p)) {
      nets_.push_back(*net);
      continue;
    }
    std::string host = p, port;
    // An entry that does not split keeps its whole text as host and an empty port; one such as
    // ":8080" has no host and is skipped.
    if (SplitEntry(p, host, port) && host.empty()) continue;
    if (const auto ip = GetIP(host); ip && host.find_first_of("[]") == std::string::npos) {
      ips_.push_back({*ip, port});
      continue;
    }
    if (host.empty()) continue;
    if (host.starts_with("*.")) host.erase(0, 1);
    const bool match_host = host.front() != '.';
    // Stored domains begin with a dot so that suffixes match at label borders. "corp.local"
    // becomes ".corp.local" and also matches the bare name; "*.corp.local" matches subdomains
    // only.
    if (match_host) host = "." + host;
    domains_.push_back({host, port, match_host});
  }
}

bool ProxyEnv::UseProxy(const std::string& host, const std::string& port) const {
  if (host == "localhost") return false;
  const auto ip = host.find_first_of("[]") == std::string::npos ? GetIP(host) : std::nullopt;
  if (ip && IsLoopback(*ip)) return false;
  if (all_) return false;
  if (ip) {
    for (const IPNet& n : nets_) {
      if (n.Contains(*ip)) return false;
    }
    for (const IPMatch& m : ips_) {
      if (m.ip == *ip && (m.port.empty() || m.port == port)) return false;
    }
  }
  for (const DomainMatch& m : domains_) {
    if ((host.ends_with(m.host) || (m.matchHost && host == m.host.substr(1))) && (m.port.empty() || m.port == port)) {
      return false;
    }
  }
  return true;
}

Error ProxyEnv::ProxyFor(const URL& req, std::optional<URL>& out) const {
  out.reset();
  const Proxy* proxy = nullptr;
  if (req.scheme == "https") {
    proxy = &https_;
  } else if (req.scheme == "http") {
    proxy = &http_;
    // Comes before the exclusion list, so even an http request to an exempt host is refused.
    if ((proxy->url || proxy->err) && cgi_) {
      return Error("refusing to use HTTP_PROXY value in CGI environment; see golang.org/s/cgihttpproxy");
    }
  }
  if (!proxy || (!proxy->url && !proxy->err)) return Error();
  std::string hostport = req.HostPort();
  std::string host, port;
  SplitEntry(hostport, host, port);
  // The exclusion entries were lower-cased when stored, so the host must be too for the
  // comparisons to match.
  if (!UseProxy(text::ToLower(host), port)) return Error();
  if (proxy->err) return proxy->err;
  out = proxy->url;
  return Error();
}

}  // namespace lk::xnet
