// NodesStatsService: node statistics (GET /_nodes/{node_id}/stats/...). The
// collector builds one with the node id "_local" and calls Do every tick:
//
//   NodesStatsService svc(*client);
//   svc.NodeId({"_local"});
//   NodesStatsResponse stats;
//   Error err = svc.Do(Context{}, stats);
//
// A service is used by one thread at a time; it refers to its client, which
// must outlive it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/context.h"
#include "elastic/http.h"
#include "elastic/nodestats/nodes_stats.h"

namespace lk::elastic {

class Client;

class NodesStatsService {
 public:
  explicit NodesStatsService(Client& client) : client_(client) {}

  NodesStatsService& Pretty(bool on) { pretty_ = on; return *this; }
  NodesStatsService& Metric(std::vector<std::string> v) { metric_ = std::move(v); return *this; }
  NodesStatsService& IndexMetric(std::vector<std::string> v) { indexMetric_ = std::move(v); return *this; }
  NodesStatsService& NodeId(std::vector<std::string> v) { nodeId_ = std::move(v); return *this; }
  NodesStatsService& CompletionFields(std::vector<std::string> v) { completionFields_ = std::move(v); return *this; }
  NodesStatsService& FielddataFields(std::vector<std::string> v) { fielddataFields_ = std::move(v); return *this; }
  NodesStatsService& Fields(std::vector<std::string> v) { fields_ = std::move(v); return *this; }
  NodesStatsService& Groups(bool on) { groups_ = on; return *this; }
  NodesStatsService& Human(bool on) { human_ = on; return *this; }
  NodesStatsService& Level(std::string v) { level_ = std::move(v); return *this; }
  NodesStatsService& Timeout(std::string v) { timeout_ = std::move(v); return *this; }
  NodesStatsService& Types(std::vector<std::string> v) { types_ = std::move(v); return *this; }

  // The request path (list settings joined with "," and escaped, so a comma
  // becomes %2C) and query parameters.
  Error BuildURL(std::string& path, Values& params) const;

  // GET of the statistics, decoded into `out` as the answer arrives (the
  // body is never held whole). Errors: the template's, the client's
  // (PerformRequest) and the decoding's; on error `out` is left empty.
  Error Do(const Context& ctx, NodesStatsResponse& out);

  // The largest buffer kept between calls for the body of an error answer.
  static constexpr size_t kKeptBodyBytes = size_t{4} << 20;

 private:
  Client& client_;
  bool pretty_ = false;
  std::vector<std::string> metric_;
  std::vector<std::string> indexMetric_;
  std::vector<std::string> nodeId_;
  std::vector<std::string> completionFields_;
  std::vector<std::string> fielddataFields_;
  std::vector<std::string> fields_;
  std::optional<bool> groups_;
  std::optional<bool> human_;
  std::string level_;
  std::string timeout_;
  std::vector<std::string> types_;
  Response resp_;  // the last answer's status and header; an error's body
  NodesStatsDecoder decoder_;
};

}  // namespace lk::elastic
