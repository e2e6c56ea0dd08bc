// Proxy dialers: a SOCKS5 client (RFC 1928, with the username/password
// method of RFC 1929) and a per-host choice between two dialers, built from a
// proxy URL or from the environment. NetSetup installs the result as the
// connection maker of the process-wide transport; HTTP(S) proxies are the
// transport's own business, not this file's.
//
// Dialers are immutable once built (PerHost after its AddFromString calls)
// and may be shared by threads; each Dial works on its own connection.
// Nothing here logs: every failure is returned as an error.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/error.h"
#include "xnet/address.h"
#include "xnet/dial.h"
#include "xnet/timeouts.h"
#include "xnet/url.h"

namespace lk::xnet::proxy {

// A SOCKS5 proxy at `addr` ("host:port"), reached through `forward`.
class Socks5 : public Dialer {
 public:
  // `handshakeTimeout` bounds the exchange with the proxy after the TCP
  // connect (the request's context may end it sooner), so a proxy that
  // accepts and then stays silent cannot hold a request for ever.
  Socks5(std::string addr, std::string user, std::string password, std::shared_ptr<Dialer> forward,
         Duration handshakeTimeout = kDialTimeout);

  const std::string& addr() const { return addr_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }

  // Connects to the proxy and asks it for a CONNECT to `address`
  // ("host:port"); the returned connection then carries the destination's
  // traffic. The proxy connection is closed on every failure. Networks other
  // than "tcp", "tcp4" and "tcp6" fail with "proxy: no support for SOCKS5
  // proxy connections of type <network>"; the forward dialer's error comes
  // back unchanged; the exchange's errors read "proxy: ..." (see socks5.cpp).
  Error Dial(const Context& ctx, const std::string& network, const std::string& address, Conn& out) override;

  // The client's side of the exchange on `fd`, a connection to the proxy,
  // for the destination `address`. Does not close `fd`.
  Error Handshake(const Context& ctx, int fd, const std::string& address) const;

 private:
  const std::string addr_, user_, password_;
  const std::shared_ptr<Dialer> forward_;
  const Duration handshakeTimeout_;
};

// Chooses per destination: `bypass` for destinations that match a rule, `def`
// for all others.
class PerHost : public Dialer {
 public:
  PerHost(std::shared_ptr<Dialer> def, std::shared_ptr<Dialer> bypass);

  // Adds rules from a comma-separated list (spaces around entries ignored,
  // empty entries skipped): "10.0.0.0/8" (a network; one that does not parse
  // is dropped), an IP address, "*.corp.local" (the zone ".corp.local": its
  // subdomains and corp.local itself), or an exact host name (one trailing
  // "." removed). Not thread-safe: call before sharing the dialer.
  void AddFromString(std::string_view s);

  // An IP destination is matched against the networks and addresses only (an
  // IPv4 address equals its v4-mapped v6 form), a name against the zones and
  // host names only, case-sensitively. An address without port fails with
  // the error of SplitHostPort.
  Error Dial(const Context& ctx, const std::string& network, const std::string& address, Conn& out) override;

  // The dialer `Dial` would use for `host`.
  const std::shared_ptr<Dialer>& DialerFor(const std::string& host) const;

 private:
  std::shared_ptr<Dialer> def_, bypass_;
  std::vector<IPNet> bypassNetworks_;
  std::vector<IP> bypassIPs_;
  std::vector<std::string> bypassZones_;  // each begins with "."
  std::vector<std::string> bypassHosts_;
};

// A dialer for the proxy URL `u` (scheme "socks5" or "socks"; port 1080 when
// none is given) that reaches the proxy through `forward`. Errors: "proxy:
// invalid URL" (no URL, or an empty host or scheme), "proxy: invalid Host
// <host>", "proxy: invalid port in <host>" (a port outside 1..65535),
// "proxy: unknown scheme: <scheme>".
Error FromURL(const URL* u, std::shared_ptr<Dialer> forward, std::shared_ptr<Dialer>& out);

// The dialer the environment names: the first of SOCKS_SERVER, ALL_PROXY and
// all_proxy that gives a SOCKS5 dialer by FromURL ("socks://" assumed for a
// value without "://"; values that do not parse or fail are passed over),
// wrapped in a PerHost that sends NO_PROXY's (else no_proxy's) entries
// direct when that is set. DirectDialer() itself when no variable names one.
std::shared_ptr<Dialer> FromEnvironment();

}  // namespace lk::xnet::proxy
