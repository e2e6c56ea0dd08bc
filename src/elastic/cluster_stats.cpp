/*
 * Fetches the cluster statistics and turns the JSON answer into records. Do runs its steps in
 * order: BuildURL fills the path and parameters from the service's settings, the client performs
 * the GET, and DecodeClusterStatsResponse parses the body, handing the "nodes" object to
 * DecodeNodes and its plugin entries to DecodePlugin. The first step that fails ends the call with
 * its Error; an Error that tests false means success.
 */
#include "elastic/cluster_stats.h"

#include <simdjson.h>

#include "elastic/client.h"
#include "elastic/json_decode.h"
#include "elastic/uritemplates/uritemplates.h"

namespace lk::elastic {
namespace {

namespace jd = jsondecode;

Error DecodePlugin(simdjson::dom::object o, ClusterStatsNodesPlugin& p) {
  constexpr std::string_view kWhere = "ClusterStatsNodesPlugin";
  if (Error err = jd::Member(o, kWhere, "name", p.Name)) return err;
  if (Error err = jd::Member(o, kWhere, "version", p.Version)) return err;
  if (Error err = jd::Member(o, kWhere, "description", p.Description)) return err;
  if (Error err = jd::Member(o, kWhere, "url", p.URL)) return err;
  if (Error err = jd::Member(o, kWhere, "jvm", p.JVM)) return err;
  return jd::Member(o, kWhere, "site", p.Site);
}

Error DecodeNodes(simdjson::dom::object o, ClusterStatsNodes& n) {
  if (Error err = jd::Member(o, "ClusterStatsNodes", "versions", n.Versions)) return err;
  simdjson::dom::element e;
  if (!jd::Find(o, "plugins", e)) return Error();
  simdjson::dom::array a;
  if (e.get_array().get(a)) return jd::TypeError(e, "ClusterStatsNodes.plugins", "[]*elastic.ClusterStatsNodesPlugin");
  for (simdjson::dom::element item : a) {
    // The slot is added before the null test, so a null entry stays as an empty optional and the
    // list keeps its positions: [null, {...}] yields two slots, the first without a value.
    auto& slot = n.Plugins.emplace_back();
    if (item.is_null()) continue;
    simdjson::dom::object po;
    if (item.get_object().get(po))
      return jd::TypeError(item, "ClusterStatsNodes.plugins", "elastic.ClusterStatsNodesPlugin");
    if (Error err = DecodePlugin(po, slot.emplace())) return err;
  }
  return Error();
}

}  // namespace

Error DecodeClusterStatsResponse(std::string_view body, ClusterStatsResponse& out) {
  // The elements read below point into the parser's memory, so the parser has to live until
  // decoding is done.
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (Error err = jd::Parse(parser, body, root)) return err;
  simdjson::dom::object o;
  bool is_null = false;
  if (Error err = jd::RootObject(root, "elastic.ClusterStatsResponse", o, is_null)) return err;
  // Decoding fills a local record, so an error part-way leaves `out` as it was, while a body of
  // null succeeds and resets `out` to the defaults.
  ClusterStatsResponse r;
  if (!is_null) {
    constexpr std::string_view kWhere = "ClusterStatsResponse";
    if (Error err = jd::Member(o, kWhere, "timestamp", r.Timestamp)) return err;
    if (Error err = jd::Member(o, kWhere, "cluster_name", r.ClusterName)) return err;
    if (Error err = jd::Member(o, kWhere, "uuid", r.ClusterUUID)) return err;
    if (Error err = jd::Member(o, kWhere, "status", r.Status)) return err;
    simdjson::dom::element e;
    if (jd::Find(o, "nodes", e)) {
      simdjson::dom::object no;
      if (e.get_object().get(no)) return jd::TypeError(e, "ClusterStatsResponse.nodes", "elastic.ClusterStatsNodes");
      if (Error err = DecodeNodes(no, r.Nodes.emplace())) return err;
    }
  }
  out = std::move(r);
  return Error();
}

Error ClusterStatsService::BuildURL(std::string& path, Values& params) const {
  params.clear();
  if (!nodeId_.empty()) {
    if (Error err = uritemplates::Expand("/_cluster/stats/nodes/{node_id}", {{"node_id", JoinComma(nodeId_)}}, path)) {
      return err;
    }
  } else {
    path = "/_cluster/stats";
  }
  if (pretty_) params["pretty"] = {"true"};
  // The optional tells false from unset: FlatSettings(false) sends flat_settings=false, and
  // without a call the parameter is left out. Pretty has no such third state and is sent only when
  // on.
  if (flatSettings_) params["flat_settings"] = {*flatSettings_ ? "true" : "false"};
  if (human_) params["human"] = {*human_ ? "true" : "false"};
  return Error();
}

Error ClusterStatsService::Do(const Context& ctx, ClusterStatsResponse& out) {
  PerformRequestOptions opt;
  opt.method = "GET";
  if (Error err = BuildURL(opt.path, opt.params)) return err;
  Response resp;
  if (Error err = client_.PerformRequest(ctx, opt, resp)) return err;
  return DecodeClusterStatsResponse(resp.Body, out);
}

}  // namespace lk::elastic
