/*
 * Asks a node for its root document over HTTP and turns the first JSON value of the answer into a
 * PingResult. Do builds the request from the service's settings, sends it through the client's
 * transport and passes the body to DecodePingResult. That function gets the value from FirstValue,
 * in a second pass if the text had to be repaired, and then reads it member by member. Both fill a
 * local record and hand it over at the end, so a failed call never delivers a half-filled banner.
 */
#include "elastic/ping.h"

#include <simdjson.h>

#include <algorithm>

#include "core/json/scan.h"
#include "elastic/client.h"
#include "elastic/json_decode.h"
#include "elastic/response_error.h"

namespace lk::elastic {

namespace jd = jsondecode;

// Floor for the batch size: a body of 2 bytes is parsed with a batch of 64, one of 300 bytes with
// 300.
constexpr size_t kMinBatch = 64;

namespace {

// The first JSON value of `padded` into `root`, or simdjson's error.
simdjson::error_code FirstValue(simdjson::dom::parser& parser, const simdjson::padded_string& padded,
                                simdjson::dom::element& root, bool& found) {
  simdjson::dom::document_stream stream;
  // One batch as large as the answer: the default batch (1 MB) would make
  // the parser take some 12 MB for a banner of a few hundred bytes.
  if (auto code = parser.parse_many(padded, std::max<size_t>(padded.size(), kMinBatch)).get(stream)) return code;
  // Stays false when the stream yields no document. The return code is SUCCESS then too, so the
  // caller has to test both.
  found = false;
  for (auto doc : stream) {
    if (auto code = doc.get(root)) return code;
    found = true;
    break;
  }
  return simdjson::SUCCESS;
}

}  // namespace

Error DecodePingResult(std::string_view body, PingResult& out) {
  if (body.empty()) return Error("EOF");
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  bool found = false;
  // `root` refers into the parser and the input, which stay until the end.
  simdjson::padded_string padded(body);
  auto code = FirstValue(parser, padded, root, found);
  // The second pass runs on a repaired copy and replaces `code`. The copy goes into `padded`
  // because `root` refers to that buffer for the rest of the function.
  if (code && jd::ReadsWithReplacement(body, code)) {
    padded = simdjson::padded_string(json::ReplaceInvalidInStrings(body));
    code = FirstValue(parser, padded, root, found);
  }
  if (code) return jd::SyntaxError(body, code, "EOF");
  if (!found) {
    // Only a cut-off value (or nothing) was there.
    return Error(body.find_first_not_of(" \t\r\n") == std::string_view::npos ? "EOF" : "unexpected EOF");
  }

  simdjson::dom::object o;
  bool is_null = false;
  if (Error err = jd::RootObject(root, "elastic.PingResult", o, is_null)) return err;
  // A top-level null is a success that leaves `out` as the caller passed it.
  if (is_null) return Error();
  // Filled locally, so an error at a later member leaves `out` unchanged.
  PingResult r;
  if (Error err = jd::Member(o, "PingResult", "name", r.Name)) return err;
  if (Error err = jd::Member(o, "PingResult", "cluster_name", r.ClusterName)) return err;
  if (Error err = jd::Member(o, "PingResult", "tagline", r.TagLine)) return err;
  simdjson::dom::element v;
  if (jd::Find(o, "version", v)) {
    simdjson::dom::object vo;
    if (v.get_object().get(vo)) return jd::TypeError(v, "PingResult.version", "struct");
    constexpr std::string_view kWhere = "PingResult.version";
    PingResult::VersionInfo& ver = r.Version;
    if (Error err = jd::Member(vo, kWhere, "number", ver.Number)) return err;
    if (Error err = jd::Member(vo, kWhere, "build_hash", ver.BuildHash)) return err;
    if (Error err = jd::Member(vo, kWhere, "build_timestamp", ver.BuildTimestamp)) return err;
    if (Error err = jd::Member(vo, kWhere, "build_snapshot", ver.BuildSnapshot)) return err;
    if (Error err = jd::Member(vo, kWhere, "lucene_version", ver.LuceneVersion)) return err;
  }
  out = std::move(r);
  return Error();
}

Error PingService::Do(const Context& ctx, std::optional<PingResult>& result, int& status) {
  // Cleared first, so an early return cannot leave values from a previous call.
  result.reset();
  status = 0;
  const Client::BasicAuth auth = client_.GetBasicAuth();
  std::string url = url_ + "/";
  Values params;
  if (!timeout_.empty()) params["timeout"] = {timeout_};
  if (pretty_) params["pretty"] = {"true"};
  // With only `pretty_` set, the URL ends in "/?pretty=true"; with no parameters there is no "?".
  if (!params.empty()) url += "?" + Encode(params);

  HttpRequest req;
  req.method = headOnly_ ? "HEAD" : "GET";
  req.url = url;
  req.basic_auth = auth.on;
  req.user = auth.username;
  req.password = auth.password;
  Response resp;
  const Error err = client_.Transport().Do(ctx, req, resp);
  // Copied before the error test, so the caller gets the status even when the transport reports an
  // error.
  status = resp.StatusCode;
  if (err) return err;
  // Tested before the head-only return, so a refused login is an error for HEAD requests as well.
  if (status == 401) return NewResponseError(status, resp.Body).AsError();
  if (headOnly_) return Error();
  PingResult r;
  if (Error derr = DecodePingResult(resp.Body, r)) return derr;
  result = std::move(r);
  return Error();
}

}  // namespace lk::elastic
