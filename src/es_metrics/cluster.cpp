/*
 * Registers the trimmed cluster name through a callback, or sends an empty name when registration
 * is off or the name is blank, and logs which case applied.
 */
#include "es_metrics/cluster.h"

#include "core/text.h"
#include "log/log.h"

namespace lk::es_metrics {
namespace {


}  // namespace

void registerCluster(const std::string& rawName, bool enableCluster, uint64_t hostId,
                     const SetClusterFunc& setCluster) {
  const std::string name(text::TrimSpace(rawName));
  // Stays 0 unless the callback writes it, so a successful call that leaves it alone is logged as
  // standalone.
  int64_t id = 0;
  if (enableCluster && !name.empty()) {
    if (!setCluster) {
      log::Debugf("cluster {} not registered: no API client", text::Quote(name));
      return;
    }
    if (Error err = setCluster(hostId, name, id)) {
      log::Warnf("SetCluster({}) failed: {}", text::Quote(name), err.String());
    } else if (id != 0) {
      log::Printf("running on cluster {} with id {}", text::Quote(name), id);
    } else {
      log::Printf("running standalone, cluster is {}", text::Quote(name));
    }
    return;
  }
  // Best effort: neither the error nor the id is looked at here.
  if (setCluster) setCluster(hostId, "", id);
  if (!name.empty()) {
    log::Printf("node belonging to cluster {}, running standalone", text::Quote(name));
  } else {
    log::Printf("cluster name is blank, running standalone");
  }
}

}  // namespace lk::es_metrics
