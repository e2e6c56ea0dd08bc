// The gateway's samples endpoint and its records.
#include "core/json/decode.h"
#include "sgclient/client.h"

namespace lk::sgclient {

void WriteJSON(json::Writer& w, const QuerySample& v) {
  w.BeginObject();
  w.Key("text").String(v.Text);
  w.Key("plan").Raw(v.Plan);
  w.Key("planErrMsg").String(v.PlanErrMsg);
  if (!v.LkSgID.empty()) w.Key("lksgId").String(v.LkSgID);
  w.EndObject();
}

Error DecodeSaveSamplesResponse(std::string_view body, SaveSamplesResponse& out) {
  // The parser owns the memory that `root` and `o` point into, so it has to outlive the member
  // reads below.
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (Error err = json::Parse(parser, body, root)) return err;
  simdjson::dom::object o;
  bool isNull = false;
  if (Error err = json::RootObject(root, "client.SaveSamplesResponse", o, isNull)) return err;
  // A body of plain null counts as success and leaves `out` as it was.
  if (isNull) return Error();
  constexpr std::string_view kWhere = "SaveSamplesResponse";
  // As Go's decoder: a member of the wrong kind does not stop the others.
  const Error errs[] = {
      json::Member(o, kWhere, "hashes", out.SampleIds),
      json::Member(o, kWhere, "known", out.Known),
      json::Member(o, kWhere, "queued", out.Queued),
      json::Member(o, kWhere, "overload", out.Overload),
  };
  // All four reads have run by now, in the order listed. If "known" and "queued" are both of the
  // wrong kind, the "known" error is returned, while "hashes" and "overload" are still filled in.
  for (const Error& err : errs) {
    if (err) return err;
  }
  return Error();
}

Reply QueriesService::SaveSamples(const std::vector<std::shared_ptr<QuerySample>>& samples,
                                  SaveSamplesResponse& out) {
  out = SaveSamplesResponse{};
  apiclient::RequestBody body;
  body.json = [&samples](json::Writer& w) {
    // An empty list goes out as null, not as []; a list with one null entry goes out as [null].
    if (samples.empty()) {
      w.Null();  // a nil slice
      return;
    }
    w.BeginArray();
    for (const auto& s : samples) {
      if (s) {
        WriteJSON(w, *s);
      } else {
        w.Null();
      }
    }
    w.EndArray();
  };
  apiclient::RequestResult result;
  // Both lambdas hold references to the caller's arguments, so they must not be kept beyond this
  // call.
  result.decode = [&out](std::string_view reply) { return DecodeSaveSamplesResponse(reply, out); };
  return c_.MakeRequest("POST", "/queries/samples", &body, &result);
}

}  // namespace lk::sgclient
