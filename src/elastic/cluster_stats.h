// ClusterStatsService: the cluster's statistics (GET /_cluster/stats), read
// by the client for the names of the installed plugins. The records keep the
// cluster's identity and the node summary's versions and plugins; the other
// summaries are not read.
//
// A service is used by one thread at a time; it refers to its client, which
// must outlive it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/context.h"
#include "elastic/http.h"

namespace lk::elastic {

class Client;

struct ClusterStatsNodesPlugin {
  std::string Name;         // "name"
  std::string Version;      // "version"
  std::string Description;  // "description"
  std::string URL;          // "url"
  bool JVM = false;         // "jvm"
  bool Site = false;        // "site"
};

struct ClusterStatsNodes {
  std::vector<std::string> Versions;                              // "versions"
  std::vector<std::optional<ClusterStatsNodesPlugin>> Plugins;  // "plugins"; none for a null entry
};

struct ClusterStatsResponse {
  int64_t Timestamp = 0;                   // "timestamp"
  std::string ClusterName;                 // "cluster_name"
  std::string ClusterUUID;                 // "uuid"
  std::string Status;                      // "status"
  std::optional<ClusterStatsNodes> Nodes;  // "nodes"
};

Error DecodeClusterStatsResponse(std::string_view body, ClusterStatsResponse& out);

class ClusterStatsService {
 public:
  explicit ClusterStatsService(Client& client) : client_(client) {}

  ClusterStatsService& NodeId(std::vector<std::string> ids) { nodeId_ = std::move(ids); return *this; }
  ClusterStatsService& Pretty(bool on) { pretty_ = on; return *this; }
  ClusterStatsService& FlatSettings(bool on) { flatSettings_ = on; return *this; }
  ClusterStatsService& Human(bool on) { human_ = on; return *this; }

  // "/_cluster/stats/nodes/{node_id}" with node ids, else "/_cluster/stats".
  Error BuildURL(std::string& path, Values& params) const;
  Error Do(const Context& ctx, ClusterStatsResponse& out);

 private:
  Client& client_;
  std::vector<std::string> nodeId_;
  bool pretty_ = false;
  std::optional<bool> flatSettings_;
  std::optional<bool> human_;
};

}  // namespace lk::elastic
