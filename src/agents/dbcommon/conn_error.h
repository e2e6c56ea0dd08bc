// Reads the shape of a failed connection attempt's error. The transport and
// the dialer keep Go's error texts, so the kinds of error that a connection
// search acts on are told apart by their form:
//   request error   `Get "http://h:9200/": <cause>`        (Go's url.Error)
//   network error   `dial tcp 10.0.0.1:9200: <cause>`,     (Go's net.OpError)
//                   `dial tcp: <cause>`
// and a name-resolution cause reads "lookup <name>[ on <server>]: <why>".
//
// Pure functions, thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace lk::common {

enum class ConnErrorKind {
  kOther,
  kRequest,  // an HTTP request that failed: method, quoted URL, cause
  kNetOp,    // a network operation that failed: op, network, address, cause
};

struct ConnErrorShape {
  ConnErrorKind kind = ConnErrorKind::kOther;
  std::string cause;  // the inner cause's text (kRequest, kNetOp); never empty for them
};

ConnErrorShape ReadConnError(const Error& err);

// True for the text of a name-resolution error.
bool IsLookupError(std::string_view text);

// The type name of `err` in log lines: "*url.Error" and "*net.OpError" for
// the two shapes above (the names the Go agents of the family print for
// them), "lk::Error" for every other error, "<nil>" for none.
std::string_view ErrorTypeName(const Error& err);

}  // namespace lk::common
