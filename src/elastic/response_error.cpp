/*
 * Turns the body of a failed answer into a ResponseError and renders such a record as one line of
 * text. NewResponseError calls Decode, which reads the status and passes the "error" object to
 * DecodeDetails, and that calls itself for nested root causes. A decoding error at any depth ends
 * the whole decode. NewResponseError then drops the partial record and falls back to the bare HTTP
 * status, so the type errors built here never reach its caller.
 */
#include "elastic/response_error.h"

#include <fmt/format.h>

#include "elastic/json_decode.h"
#include "xnet/header.h"

namespace lk::elastic {
namespace {

namespace jd = jsondecode;

// Fills `d` in place and stops at the first error, leaving what was read so far. The recursion
// goes as deep as "root_cause" is nested.
Error DecodeDetails(simdjson::dom::object o, ErrorDetails& d) {
  static constexpr std::string_view kWhere = "ErrorDetails";
  for (const auto& [key, field] : {std::pair<std::string_view, std::string*>{"type", &d.Type},
                                   {"reason", &d.Reason},
                                   {"resource.type", &d.ResourceType},
                                   {"resource.id", &d.ResourceId},
                                   {"index", &d.Index},
                                   {"phase", &d.Phase}}) {
    if (Error err = jd::Member(o, kWhere, key, *field)) return err;
  }
  if (Error err = jd::Member(o, kWhere, "grouped", d.Grouped)) return err;
  simdjson::dom::element e;
  if (jd::Find(o, "caused_by", e)) {
    if (!e.is_object()) return jd::TypeError(e, "ErrorDetails.caused_by", "map[string]interface {}");
    // Stored as text of its own, so it outlives the parser; {"a": 1} is kept as {"a":1}.
    d.CausedBy = simdjson::minify(e);
  }
  if (jd::Find(o, "root_cause", e)) {
    simdjson::dom::array a;
    if (e.get_array().get(a)) return jd::TypeError(e, "ErrorDetails.root_cause", "[]*elastic.ErrorDetails");
    for (simdjson::dom::element item : a) {
      // Appended before the item is checked, so a null item leaves an empty record and the
      // positions match the array. The recursive call grows the child's own list, not this one, so
      // the reference stays valid.
      ErrorDetails& child = d.RootCause.emplace_back();
      if (item.is_null()) continue;
      simdjson::dom::object co;
      if (item.get_object().get(co)) return jd::TypeError(item, "ErrorDetails.root_cause", "elastic.ErrorDetails");
      if (Error err = DecodeDetails(co, child)) return err;
    }
  }
  if (jd::Find(o, "failed_shards", e)) {
    simdjson::dom::array a;
    if (e.get_array().get(a)) return jd::TypeError(e, "ErrorDetails.failed_shards", "[]map[string]interface {}");
    for (simdjson::dom::element item : a) {
      if (!item.is_object() && !item.is_null()) {
        return jd::TypeError(item, "ErrorDetails.failed_shards", "map[string]interface {}");
      }
      // A null shard becomes an empty string, which keeps the indexes in step with the array.
      d.FailedShards.push_back(item.is_null() ? std::string() : simdjson::minify(item));
    }
  }
  return Error();
}

Error Decode(std::string_view body, ResponseError& out) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (Error err = jd::Parse(parser, body, root)) return err;
  simdjson::dom::object o;
  bool is_null = false;
  if (Error err = jd::RootObject(root, "elastic.Error", o, is_null)) return err;
  // A null body succeeds with Status still 0, which NewResponseError replaces with the HTTP
  // status.
  if (is_null) return Error();
  int64_t status = 0;
  if (Error err = jd::Member(o, "Error", "status", status)) return err;
  out.Status = static_cast<int>(status);
  simdjson::dom::element e;
  if (jd::Find(o, "error", e)) {
    simdjson::dom::object details;
    if (e.get_object().get(details)) return jd::TypeError(e, "Error.error", "elastic.ErrorDetails");
    // Details is engaged even for an empty "error" object; Text then uses its short form because
    // Reason is empty.
    if (Error err = DecodeDetails(details, out.Details.emplace())) return err;
  }
  return Error();
}

}  // namespace

std::string ResponseError::Text() const {
  // The type is shown only along with a reason; a reason without a type ends in "[type=]".
  if (Details && !Details->Reason.empty()) {
    return fmt::format("elastic: Error {} ({}): {} [type={}]", Status, StatusText(Status), Details->Reason,
                       Details->Type);
  }
  return fmt::format("elastic: Error {} ({})", Status, StatusText(Status));
}

ResponseError NewResponseError(int status, std::string_view body) {
  ResponseError rec;
  if (Decode(body, rec)) return ResponseError{status, std::nullopt};
  // A nonzero status in the body wins: {"status":404} in an answer with status 500 gives 404.
  if (rec.Status == 0) rec.Status = status;
  return rec;
}

std::string_view StatusText(int code) { return xnet::StatusText(code); }

}  // namespace lk::elastic
