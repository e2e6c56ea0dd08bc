/*
 * Clears the later candidates that a failed attempt has ruled out. PruneEndpoints reads the
 * error's shape and chooses the reach: a failed name lookup rules out the host on every port, a
 * refused connection only that host and port pair.
 */
#include "agents/dbcommon/prune.h"

#include "agents/dbcommon/conn_error.h"
#include "log/log.h"

namespace lk::common {
namespace {

constexpr std::string_view kRefused = "connection refused";

template <class Match>
void EmptyLater(std::vector<Params>& list, size_t i, Match match) {
  for (size_t j = i + 1; j < list.size(); ++j) {
    if (match(list[j])) list[j].clear();
  }
}

void PruneRefused(std::vector<Params>& list, size_t i) {
  const std::string host = Get(list[i], "host");
  const std::string port = Get(list[i], "port");
  log::Debugf("Connection refused trying to connect to {}:{}", host, port);
  EmptyLater(list, i, [&](const Params& p) { return Get(p, "host") == host && Get(p, "port") == port; });
}

}  // namespace

void PruneEndpoints(std::vector<Params>& list, size_t i, const Error& err) {
  if (i >= list.size()) return;
  const ConnErrorShape shape = ReadConnError(err);
  if (shape.kind == ConnErrorKind::kNetOp) {
    // The lookup test must come first: a lookup error can itself end in "connection refused" when
    // the name server refuses, and the refusal branch would then spare the same host's other
    // ports.
    if (IsLookupError(shape.cause)) {
      const std::string host = Get(list[i], "host");
      log::Debugf("DNS error trying to connect to {}", host);
      EmptyLater(list, i, [&](const Params& p) { return Get(p, "host") == host; });
    } else if (shape.cause.find(kRefused) != std::string::npos) {
      PruneRefused(list, i);
    }
    return;
  }
  if (shape.kind == ConnErrorKind::kRequest && shape.cause.find(kRefused) != std::string::npos) PruneRefused(list, i);
}

}  // namespace lk::common
