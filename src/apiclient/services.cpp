// The endpoint operations of the hosted API, each one request through
// Client::MakeRequest.
#include <string_view>

#include "apiclient/client.h"
#include "core/json/decode.h"

namespace lk::apiclient {

namespace {

// Passed by all operations here; those that need a query string write it into the path, and
// SendRequest adds no "?" for an empty map.
const std::map<std::string, std::string> kNoQuery;

// The writer keeps a reference to `value` and runs only when the request is built, so `value` must
// outlive the MakeRequest call. A temporary would dangle.
template <class T>
Client::Body JSONBody(const T& value) {
  Client::Body b;
  b.json = [&value](json::Writer& w) { WriteJSON(w, value); };
  return b;
}

// An empty list is written as null, not []. Null sample pointers keep their place: a sample
// followed by a null pointer gives an array of one object and one null. `items` is held by
// reference and must outlive the request.
template <class T>
Client::Body JSONListBody(const std::vector<T>& items) {
  Client::Body b;
  b.json = [&items](json::Writer& w) {
    if (items.empty()) {
      w.Null();  // a nil slice
      return;
    }
    w.BeginArray();
    for (const auto& item : items) {
      if constexpr (std::is_same_v<T, std::shared_ptr<QuerySample>>) {
        if (item) {
          WriteJSON(w, *item);
        } else {
          w.Null();
        }
      } else {
        WriteJSON(w, item);
      }
    }
    w.EndArray();
  };
  return b;
}

// Sends {} as the body of the GET operations below.
Client::Body EmptyObjectBody() {
  Client::Body b;
  b.json = [](json::Writer& w) { w.BeginObject().EndObject(); };
  return b;
}

// The decoder writes into `out` while MakeRequest runs, so `out` must live until it returns.
// SendRequest also decodes the bodies of error statuses, so a filled map does not mean success;
// the reply's Err does.
template <class M>
Client::Result MapResult(M& out) {
  Client::Result r;
  r.decode = [&out](std::string_view body) { return json::DecodeMap(body, out); };
  return r;
}

std::string AgentPath(uint64_t hostId, const std::string& agent) {
  return "/hosts/" + std::to_string(hostId) + "/agents/" + agent;
}

// The type goes into the path as given, without escaping. Callers must pass no query map with it,
// since that would append a second "?".
std::string CredentialsPath(uint64_t hostId, const std::string& hostType) {
  return "/hosts/" + std::to_string(hostId) + "/credentials?type=" + hostType;
}

std::string TrimSpace(const std::string& s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t first = s.find_first_not_of(kSpace);
  // All blank or empty: substr would throw on npos, so this case returns early.
  if (first == std::string::npos) return "";
  // For "  ab " the first kept index is 2 and the last is 3, so the length is 3 - 2 + 1 = 2.
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

Reply AgentsService::CheckIn(uint64_t hostId, const std::string& agent, const AgentStatus& status) {
  const Client::Body body = JSONBody(status);
  return c_.MakeRequest("POST", AgentPath(hostId, agent) + "/checkin", kNoQuery, &body, nullptr);
}

Reply AgentsService::PublishFeatures(uint64_t hostId, const std::string& agent,
                                     const std::vector<AgentFeature>& features) {
  const Client::Body body = JSONListBody(features);
  return c_.MakeRequest("POST", AgentPath(hostId, agent) + "/features", kNoQuery, &body, nullptr);
}

Reply AgentsService::GetConfig(uint64_t hostId, const std::string& agent, std::map<std::string, std::string>& out) {
  const Client::Body body = EmptyObjectBody();
  const Client::Result result = MapResult(out);
  return c_.MakeRequest("GET", AgentPath(hostId, agent) + "/config", kNoQuery, &body, &result);
}

Reply AgentsService::ReportConfig(uint64_t hostId, const std::string& agent,
                                  const std::map<std::string, ConfigElem>& elems) {
  // Works on a copy, so masking below leaves the caller's values alone.
  ConfigData data{elems};
  for (auto& [name, elem] : data.Elems) {
    // Masks set, non-empty values only, so an unset or empty secret is still reported as such. The
    // prefix alone has seven characters, so the size test holds whenever the prefix matches.
    if (name.size() > 6 && name.starts_with("secret-") && elem.Value && !elem.Value->empty()) elem.Value = "secret";
  }
  const Client::Body body = JSONBody(data);
  // The answer is decoded and thrown away. Having a target keeps the body from being logged as an
  // unexpected payload, but a body that is not such a map makes the call fail.
  std::map<std::string, std::string> dropped;
  const Client::Result result = MapResult(dropped);
  return c_.MakeRequest("PUT", AgentPath(hostId, agent) + "/config/current?version=1", kNoQuery, &body, &result);
}

Reply AgentsService::SendProfile(uint64_t hostId, const std::string& agent, const std::string& profile,
                                 const std::string& bytes) {
  Client::Body body;
  // The whole document is the one value that Bytes writes. As a JSON body it is also marked for
  // compression.
  body.json = [&bytes](json::Writer& w) { w.Bytes(bytes); };
  return c_.MakeRequest("POST", AgentPath(hostId, agent) + "/profiles/" + profile, kNoQuery, &body, nullptr);
}

Reply EventsService::Create(Event& event) {
  // The default is stored in the caller's event and stays there after the call.
  if (event.Group.empty()) event.Group = "system";
  const Client::Body body = JSONBody(event);
  return c_.MakeRequest("POST", "/events", kNoQuery, &body, nullptr);
}

Reply HostsService::GetCredentials(uint64_t hostId, const std::string& hostType,
                                   std::map<std::string, std::string>& out) {
  // Refused before any request is made, so the reply has no Response.
  if (hostType.empty()) return Reply{std::nullopt, Error("empty host type")};
  const Client::Body body = EmptyObjectBody();
  const Client::Result result = MapResult(out);
  return c_.MakeRequest("GET", CredentialsPath(hostId, hostType), kNoQuery, &body, &result);
}

Reply HostsService::SetCredentials(uint64_t hostId, const std::string& hostType,
                                   const std::map<std::string, std::string>& creds) {
  if (hostType.empty()) return Reply{std::nullopt, Error("empty host type")};
  Client::Body body;
  // An empty map is written as {}, unlike the empty lists above, which become null.
  body.json = [&creds](json::Writer& w) {
    w.BeginObject();
    for (const auto& [k, v] : creds) w.Key(k).String(v);
    w.EndObject();
  };
  return c_.MakeRequest("PUT", CredentialsPath(hostId, hostType), kNoQuery, &body, nullptr);
}

Reply HostsService::SetCluster(uint64_t hostId, const std::string& name, int64_t& clusterId) {
  // Cleared first, so each failing return below leaves 0. The id is set only after all checks
  // pass.
  clusterId = 0;
  const std::string trimmed = TrimSpace(name);
  Client::Body body;
  body.json = [&trimmed](json::Writer& w) { w.BeginObject().Key("name").String(trimmed).EndObject(); };
  std::map<std::string, int64_t> answer;
  const Client::Result result = MapResult(answer);
  Reply reply = c_.MakeRequest("PUT", "/hosts/" + std::to_string(hostId) + "/cluster", kNoQuery, &body, &result);
  if (reply.Err) return reply;
  // A reply without an error is still checked in turn: there must be a response, its status must
  // be exactly 200 (a 201 or 204 fails), and "cluster" must be present and not negative. An answer
  // of {"cluster": 7} gives 7, and 0 is accepted. On these failures the Response stays in the
  // reply beside the new Err.
  if (!reply.Response) {
    reply.Err = Error("no payload");
  } else if (reply.Response->StatusCode != 200) {
    reply.Err = Error("unexpected http status");
  } else if (const auto it = answer.find("cluster"); it == answer.end() || it->second < 0) {
    reply.Err = Error("cluster field invalid or not present");
  } else {
    clusterId = it->second;
  }
  return reply;
}

Reply HostsService::ModifyTags(uint64_t hostId, const std::vector<Tag>& additions,
                               const std::optional<std::vector<std::string>>& removals) {
  // `removals` stays optional up to the payload, so no list and an empty list remain distinct
  // there.
  const TagsPayload payload{additions, removals};
  const Client::Body body = JSONBody(payload);
  return c_.MakeRequest("PUT", "/hosts/" + std::to_string(hostId) + "/tags", kNoQuery, &body, nullptr);
}

Reply AssertsService::Create(const std::vector<Assert>& asserts) {
  const Client::Body body = JSONListBody(asserts);
  return c_.MakeRequest("POST", "/asserts/asserts", kNoQuery, &body, nullptr);
}

Reply QueriesService::AddSamples(const std::vector<std::shared_ptr<QuerySample>>& samples) {
  const Client::Body body = JSONListBody(samples);
  return c_.MakeRequest("POST", "/queries/samples", kNoQuery, &body, nullptr);
}

}  // namespace lk::apiclient
