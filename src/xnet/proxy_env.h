// The HTTP(S) proxy of a request by the environment, with the rule of Go's
// net/http ProxyFromEnvironment: HTTPS_PROXY for https URLs, HTTP_PROXY for
// http URLs (either case of each name, upper case first), NO_PROXY for
// exceptions, and never a proxy for "localhost" or a loopback address.
//
// A ProxyEnv is immutable once built; thread-safe to share.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "xnet/address.h"
#include "xnet/url.h"

namespace lk::xnet {

struct ProxySettings {
  std::string httpProxy, httpsProxy, noProxy;
  bool cgi = false;  // REQUEST_METHOD is set: HTTP_PROXY may come from a client header
  // Reads HTTP_PROXY/http_proxy, HTTPS_PROXY/https_proxy, NO_PROXY/no_proxy
  // (the first non-empty of each pair) and REQUEST_METHOD.
  static ProxySettings FromEnvironment();
};

class ProxyEnv {
 public:
  explicit ProxyEnv(const ProxySettings& s);

  // The proxy for `req` (an http or https URL); none: connect directly. A
  // proxy text without scheme counts as http://; one that does not parse
  // either way fails every request that would use it with "invalid proxy
  // address <quoted text>: <parse error>". In a CGI environment an http
  // request with HTTP_PROXY set fails with "refusing to use HTTP_PROXY value
  // in CGI environment; see golang.org/s/cgihttpproxy".
  Error ProxyFor(const URL& req, std::optional<URL>& out) const;

 private:
  struct IPMatch {
    IP ip;
    std::string port;
  };
  struct DomainMatch {
    std::string host;  // starts with "."
    std::string port;
    bool matchHost;  // also the name without the leading "."
  };
  bool UseProxy(const std::string& host, const std::string& port) const;

  // The proxy of one scheme: its URL, or the error of a text that did not
  // parse; neither when none is set.
  struct Proxy {
    std::optional<URL> url;
    Error err;
  };

  static Proxy ParseProxy(const std::string& proxy);

  Proxy http_, https_;
  bool cgi_ = false;
  bool all_ = false;  // NO_PROXY=*
  std::vector<IPNet> nets_;
  std::vector<IPMatch> ips_;
  std::vector<DomainMatch> domains_;
};

}  // namespace lk::xnet
