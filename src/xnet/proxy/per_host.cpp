/*
 * Picks one of two dialers by destination host and passes the dial on unchanged. AddFromString
 * sorts the entries into four lists; DialerFor consults the two address lists for an IP host and
 * the two name lists for other hosts. The lists have no lock, so they must be filled before
 * threads share the object.
 */
#include <algorithm>

#include "core/text.h"
#include "xnet/proxy/proxy.h"

namespace lk::xnet::proxy {

PerHost::PerHost(std::shared_ptr<Dialer> def, std::shared_ptr<Dialer> bypass)
    : def_(std::move(def)), bypass_(std::move(bypass)) {}

void PerHost::AddFromString(std::string_view s) {
  for (const std::string& item : text::Split(std::string(s), ",")) {
    std::string entry(text::TrimSpace(item));
    if (entry.empty()) continue;
    if (entry.find('/') != std::string::npos) {
      if (const auto net = ParseCIDR(entry)) bypassNetworks_.push_back(*net);
      continue;
    }
    // A bracketed text such as "[::1]" is not taken as an address; it falls through and is stored
    // as a host name.
    if (const auto ip = GetIP(entry); ip && entry.front() != '[') {
      bypassIPs_.push_back(*ip);
      continue;
    }
    if (entry.starts_with("*.")) {
      std::string zone = entry.substr(1);
      if (zone.ends_with('.')) zone.pop_back();
      if (!zone.starts_with('.')) zone = "." + zone;
      bypassZones_.push_back(std::move(zone));
      continue;
    }
    if (entry.ends_with('.')) entry.pop_back();
    bypassHosts_.push_back(std::move(entry));
  }
}

const std::shared_ptr<Dialer>& PerHost::DialerFor(const std::string& host) const {
  if (const auto ip = GetIP(host); ip && host.front() != '[') {
    const bool listed = std::any_of(bypassNetworks_.begin(), bypassNetworks_.end(),
                                    [&](const IPNet& n) { return n.Contains(*ip); }) ||
                        std::find(bypassIPs_.begin(), bypassIPs_.end(), *ip) != bypassIPs_.end();
    return listed ? bypass_ : def_;
  }
  for (const std::string& zone : bypassZones_) {
    // With the zone ".corp.local", "a.corp.local" matches by suffix and "corp.local" by the
    // comparison without the dot, while "xcorp.local" matches neither.
    if (host.ends_with(zone) || host == std::string_view(zone).substr(1)) return bypass_;
  }
  return std::find(bypassHosts_.begin(), bypassHosts_.end(), host) != bypassHosts_.end() ? bypass_ : def_;
}

Error PerHost::Dial(const Context& ctx, const std::string& network, const std::string& address, Conn& out) {
  std::string host, port;
  if (Error err = SplitHostPort(address, host, port)) return err;
  return DialerFor(host)->Dial(ctx, network, address, out);
}

}  // namespace lk::xnet::proxy
