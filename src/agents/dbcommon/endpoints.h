// Endpoint variations: turns one base set of connection parameters and the
// `binding` option (the host:port list the database listens on) into the
// candidate sets that a driver tries, the most promising first.
//
// All functions are pure and thread-safe; they never change their inputs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agents/dbcommon/params.h"

namespace lk::common {

// One entry of a binding text.
struct hostport {
  std::string host;
  std::string port;
  bool operator==(const hostport&) const = default;
};

// A candidate with its score; higher scores are tried first.
struct endpoint {
  Params creds;
  uint32_t score = 0;
};
using endpoints = std::vector<endpoint>;

// Orders `list` by score, higher first, keeping the order of equal scores.
void SortEndpoints(endpoints& list);

// The pieces of `binding` split at "," that match "(.*):(\d+)" (unanchored,
// first group greedy), as (group 1, group 2). Pieces are not trimmed;
// pieces that do not match are skipped.
std::vector<hostport> parseBindings(std::string_view binding);

// Host and port variations of `base`: the base itself first when it has a
// host and a port, then the local aliases of its host and of every binding
// host with the base's port and the binding ports. Every host is expanded
// only once; a port 4567 entry is skipped when the binding has several
// entries.
std::vector<Params> EndpointVariations(const Params& base, std::string_view binding);

// `p` with every combination of user and password (users outer): p's own
// user and password first when it has either, then the extra ones that
// differ from them. Both "user" and "pass" are always set. A set with an
// API key ("apiKey") logs in with that key alone: it is its only variation.
std::vector<Params> credentialVariations(const Params& p, const std::vector<std::string>& users,
                                         const std::vector<std::string>& passwords);

// How close `candidate` is to `base`: same host beats a bare name, beats a
// dotted name, beats an address with ":"; same port adds 1; the same login
// adds 48, the same user 32, another user without a password 16.
uint32_t endpointScoreAPI(const Params& base, const Params& candidate);

// How well `candidate` fits the binding: 1 for a matching port, then, when
// the host matches, 16/8/4 for "127.0.0.1"/"::1"/"localhost" or 2 for any
// other host, and 32 more for a host and port that match one entry.
uint32_t endpointScoreBinding(std::string_view binding, const Params& candidate);

struct BindingMatch {
  bool host = false;   // some entry has the host
  bool port = false;   // some entry has the port (and the port is valid)
  bool exact = false;  // one entry has both
  bool operator==(const BindingMatch&) const = default;
};
// Compares host and port with every entry of `binding`; loopback names and
// local address aliases count as "127.0.0.1". A port that is not a number
// in 1..65535 never matches.
BindingMatch hostPortMatchesBinding(std::string_view binding, std::string_view host, std::string_view port);

// Every candidate of `base` (credential variations unless it came from the
// credentials file) with its score: endpointScoreAPI plus
// endpointScoreBinding × 65536 when the binding counts (file-sourced sets,
// or "source" "environment" with a binding). Sorted when the base has any
// of host, port, user, password; otherwise in build order.
endpoints prioritizedEndpoints(const Params& base, std::string_view binding, const std::vector<std::string>& users,
                               const std::vector<std::string>& passwords);
// The candidate sets of prioritizedEndpoints, in its order.
std::vector<Params> PrioritizedEndpointVariations(const Params& base, std::string_view binding,
                                                  const std::vector<std::string>& users,
                                                  const std::vector<std::string>& passwords);

}  // namespace lk::common
