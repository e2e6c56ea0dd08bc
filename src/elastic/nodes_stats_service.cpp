/*
 * Requests node statistics and decodes the answer while it is being received. BuildURL picks a
 * path template by which of the node, metric and index lists are set and adds the optional
 * parameters. Do then passes a DecodingSink with the request, through which the body's pieces
 * reach decoder_, and Finish gives the decoding's result. The decoder and resp_ are members reused
 * by the next Do, so calls on one service must not overlap.
 */
#include "elastic/nodes_stats_service.h"

#include "elastic/client.h"
#include "elastic/nodestats/nodes_stats.h"
#include "elastic/uritemplates/uritemplates.h"

namespace lk::elastic {

Error NodesStatsService::BuildURL(std::string& path, Values& params) const {
  params.clear();
  const bool node = !nodeId_.empty();
  const bool metric = !metric_.empty();
  const bool index = !indexMetric_.empty();
  const char* tmpl = nullptr;
  if (node && metric && index) {
    tmpl = "/_nodes/{node_id}/stats/{metric}/{index_metric}";
  } else if (node && metric) {
    tmpl = "/_nodes/{node_id}/stats/{metric}";
  } else if (node && index) {
    // The index metric comes after the metric in the path, so "_all" fills the metric's place when
    // none is set. With node "_local" and index metric "docs" the path is
    // /_nodes/_local/stats/_all/docs.
    tmpl = "/_nodes/{node_id}/stats/_all/{index_metric}";
  } else if (node) {
    tmpl = "/_nodes/{node_id}/stats";
  } else if (metric && index) {
    tmpl = "/_nodes/stats/{metric}/{index_metric}";
  } else if (metric) {
    tmpl = "/_nodes/stats/{metric}";
  } else if (index) {
    tmpl = "/_nodes/stats/_all/{index_metric}";
  }
  if (tmpl) {
    // Lists that are not set join to empty strings here, but the chosen template does not name
    // them.
    const std::map<std::string, std::string> vars = {
        {"node_id", JoinComma(nodeId_)}, {"metric", JoinComma(metric_)}, {"index_metric", JoinComma(indexMetric_)}};
    if (Error err = uritemplates::Expand(tmpl, vars, path)) return err;
  } else {
    path = "/_nodes/stats";
  }

  auto boolean = [](bool b) { return std::vector<std::string>{b ? "true" : "false"}; };
  if (pretty_) params["pretty"] = {"true"};
  if (!completionFields_.empty()) params["completion_fields"] = {JoinComma(completionFields_)};
  if (!fielddataFields_.empty()) params["fielddata_fields"] = {JoinComma(fielddataFields_)};
  if (!fields_.empty()) params["fields"] = {JoinComma(fields_)};
  if (groups_) params["groups"] = boolean(*groups_);
  if (human_) params["human"] = boolean(*human_);
  if (!level_.empty()) params["level"] = {level_};
  if (!timeout_.empty()) params["timeout"] = {timeout_};
  if (!types_.empty()) params["types"] = {JoinComma(types_)};
  return Error();
}

namespace {

// Hands the answer's body to the decoder as it arrives.
class DecodingSink : public xnet::BodySink {
 public:
  DecodingSink(NodesStatsDecoder& decoder, NodesStatsResponse& out) : decoder_(decoder), out_(out) {}
  void Start() override { decoder_.Begin(out_); }
  void Write(std::string_view piece) override { decoder_.Feed(piece); }

 private:
  NodesStatsDecoder& decoder_;
  NodesStatsResponse& out_;
};

}  // namespace

Error NodesStatsService::Do(const Context& ctx, NodesStatsResponse& out) {
  PerformRequestOptions opt;
  opt.method = "GET";
  if (Error err = BuildURL(opt.path, opt.params)) return err;
  DecodingSink sink(decoder_, out);
  // The request holds only a pointer to this local sink, which stays alive until PerformRequest
  // has returned.
  opt.sink = &sink;
  decoder_.Begin(out);  // an answer without a body decodes as empty
  Error err = client_.PerformRequest(ctx, opt, resp_);
  // Clearing a string may keep its memory; swapping with a fresh one gives it up, so one huge
  // error body does not stay with the service.
  if (resp_.Body.capacity() > kKeptBodyBytes) std::string().swap(resp_.Body);
  // Pieces may have been decoded before the request failed, so the partial record is emptied.
  if (err) {
    out.ClusterName.clear();
    out.Nodes.clear();
    return err;
  }
  return decoder_.Finish();
}

}  // namespace lk::elastic
