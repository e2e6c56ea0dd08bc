// The local credentials file: connection parameters for the connection
// search, either one flat set for every address or sets keyed by
// "host:port" with "*" wildcards.
//
// Containers are immutable after newCredsContainer; reading them from
// several threads is safe.
#pragma once

#include <compare>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "agents/dbcommon/params.h"
#include "core/error.h"

namespace lk::metricagent {

using common::Params;

// The key of a credentials-file entry; "*" in either field is a wildcard.
struct HostPort {
  std::string host;
  std::string port;
  auto operator<=>(const HostPort&) const = default;
};

class CredsContainer {
 public:
  virtual ~CredsContainer() = default;
  // A copy of the entry that fits host and port best, or none. An entry
  // fits when its host equals `hp.host` or either of them is "*", and
  // likewise its port; the fewer wildcards it takes, the better (ties: the
  // first entry in key order). An empty host or port is fitted only by "*".
  virtual std::optional<Params> GetCredsForHostPort(const HostPort& hp) const = 0;
  virtual size_t Len() const = 0;
  // Every entry as "host:port" and its key list, "[*:*(pass,user)]": names
  // only, never values.
  virtual std::string String() const = 0;
};

class credsContainer : public CredsContainer {
 public:
  std::optional<Params> GetCredsForHostPort(const HostPort& hp) const override;
  size_t Len() const override { return credentials.size(); }
  std::string String() const override;

  std::map<HostPort, Params> credentials;
};

// Reads the credentials file at `path` into `out`, which is always set (an
// empty container on an error; also for an empty path or a blank file).
// The file is UTF-8 JSON, either a flat object of texts (one entry under
// "*:*") or an object whose members are named "host:port" (split by
// GetHostPortFromBinding) and hold flat objects of texts. Every value must
// be a JSON text (null reads as empty). Errors: the read error, "invalid
// json (does not start with '{')", a JSON syntax error, a value of another
// kind (naming the member, never a value), or "invalid host:port %q (%s)".
// Since the file holds passwords, a file that group or others may use
// (mode bits 077) gets one WARN line naming it and its mode; it is read
// all the same.
Error newCredsContainer(const std::string& path, std::unique_ptr<CredsContainer>& out);

// The keys of `p` in byte order, each followed by "*" when its value is
// empty, comma-separated in parentheses: "(host,pass,port,user*)".
std::string KeyList(const Params& p);

}  // namespace lk::metricagent
