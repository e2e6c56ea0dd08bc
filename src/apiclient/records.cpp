/*
 * Turns the API records into JSON on a writer supplied by the caller. Each WriteJSON overload
 * writes exactly one object with its keys in a fixed order, and records that contain others call
 * the matching overload on the same writer, directly or through WriteList. An absent value is
 * either written as null or left out together with its key, and which of the two applies is
 * decided field by field. FormatTags stands apart and produces plain text.
 */
#include "apiclient/records.h"

namespace lk::apiclient {

namespace {

// For lists held by value, where empty and absent are the same thing: an empty one is written as
// null, never as [].
template <class T>
void WriteList(json::Writer& w, const std::vector<T>& items) {
  if (items.empty()) {
    w.Null();  // Go writes a nil slice as null
    return;
  }
  w.BeginArray();
  for (const T& item : items) WriteJSON(w, item);
  w.EndArray();
}

// Chosen over the template above for lists of shared pointers, being the more specialized one.
// Here an empty list is written as [], and a null pointer keeps its place as null, so {null, rule}
// gives a two-element array. Callers that need null for an absent list must write it themselves.
template <class T>
void WriteList(json::Writer& w, const std::vector<std::shared_ptr<T>>& items) {
  w.BeginArray();
  for (const auto& item : items) {
    if (item) {
      WriteJSON(w, *item);
    } else {
      w.Null();
    }
  }
  w.EndArray();
}

}  // namespace

void WriteJSON(json::Writer& w, const AgentTaskStatus& v) {
  w.BeginObject();
  w.Key("name").String(v.Name);
  w.Key("status").String(v.Status);
  w.Key("event").String(v.Event);
  w.Key("ts").Uint(v.Ts);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const AgentStatus& v) {
  w.BeginObject();
  w.Key("pid").Int(v.Pid);
  w.Key("version").String(v.Version);
  w.Key("started").Uint(v.Started);
  w.Key("sha").String(v.Sha);
  w.Key("ts").Uint(v.Ts);
  w.Key("tasks");
  WriteList(w, v.Tasks);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const AgentFeature& v) {
  w.BeginObject();
  w.Key("name").String(v.Name);
  w.Key("description").String(v.Description);
  w.Key("state").String(v.State);
  w.Key("severity").String(v.Severity);
  w.Key("extra").String(v.StateExtra);
  // The key is written only inside this branch, since a key must be followed by its value.
  if (!v.Attributes.empty()) {
    w.Key("attributes").BeginObject();
    for (const auto& [k, val] : v.Attributes) w.Key(k).String(val);
    w.EndObject();
  }
  w.Key("ts").Uint(v.Ts);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const Event& v) {
  w.BeginObject();
  w.Key("start").Uint(v.Start);
  w.Key("uuid").String(v.UUID);
  w.Key("host").Uint(v.Host);
  w.Key("type").String(v.Type);
  if (!v.Category.empty()) w.Key("category").String(v.Category);
  w.Key("group").String(v.Group);
  w.Key("metric").String(v.Metric);
  w.Key("duration").Float(v.Duration);
  w.Key("level").String(v.Level);
  w.Key("score").Float(v.Score);
  // Sent as a string because a reader that keeps JSON numbers as doubles would round large values:
  // 9007199254740993 would turn into 9007199254740992.
  w.Key("digest").String(std::to_string(v.Digest));
  w.Key("message").String(v.Message);
  w.Key("meta").String(v.Meta);
  if (!v.Action.empty()) w.Key("action").String(v.Action);
  // From here on, zero and false are expressed by leaving the key out, so a reader has to take a
  // missing key as that default.
  if (v.Alert != 0) w.Key("alert").Uint(v.Alert);
  if (v.Internal) w.Key("internal").Bool(true);
  if (v.Resolved) w.Key("resolved").Bool(true);
  w.EndObject();
}

// The "value" key is present even without a value: null means there is none, while an option set
// to the empty string is written as "".
void WriteJSON(json::Writer& w, const ConfigElem& v) {
  w.BeginObject();
  w.Key("value");
  if (v.Value) {
    w.String(*v.Value);
  } else {
    w.Null();
  }
  if (!v.Source.empty()) w.Key("source").String(v.Source);
  if (v.Sensitive) w.Key("sensitive").Bool(true);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const ConfigData& v) {
  w.BeginObject();
  w.Key("Elems").BeginObject();
  // The map is sorted by name, so equal configurations give the same text; with no elements,
  // "Elems" is still written as {}.
  for (const auto& [name, elem] : v.Elems) {
    w.Key(name);
    WriteJSON(w, elem);
  }
  w.EndObject();
  w.EndObject();
}

void WriteJSON(json::Writer& w, const Tag& v) {
  w.BeginObject();
  w.Key("key").String(v.Key);
  w.Key("value").String(v.Value);
  w.EndObject();
}

// The two lists treat emptiness differently. Empty additions become null, while removals are null
// only when the optional is unset; a set but empty list is written as [].
void WriteJSON(json::Writer& w, const TagsPayload& v) {
  w.BeginObject();
  w.Key("additions");
  WriteList(w, v.Additions);
  w.Key("removals");
  if (v.Removals) {
    w.BeginArray();
    for (const std::string& r : *v.Removals) w.String(r);
    w.EndArray();
  } else {
    w.Null();
  }
  w.EndObject();
}

void WriteJSON(json::Writer& w, const Assert& v) {
  w.BeginObject();
  w.Key("id").Uint(v.ID);
  w.Key("host").Uint(v.Host);
  w.Key("assertType").Uint(v.AssertType);
  w.Key("checkTs").Uint(v.CheckTs);
  w.Key("lastSeen").Uint(v.LastSeen);
  // Written even when false, unlike the flags of Event, so a failed check is stated outright.
  w.Key("passed").Bool(v.Passed);
  w.Key("suppressed").Uint(v.Suppressed);
  w.Key("userSuppressed").Uint(v.UserSuppressed);
  w.Key("condition").String(v.Condition);
  w.Key("message").String(v.Message);
  w.Key("severity").String(v.Severity);
  if (v.ObjectsID != 0) w.Key("objectsID").Uint(v.ObjectsID);
  // Raw adds no quotes or escapes, so Objects must already be a complete JSON value; an empty
  // string is none, hence the test.
  if (!v.Objects.empty()) w.Key("objects").Raw(v.Objects);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const RuleResult& v) {
  w.BeginObject();
  w.Key("id").String(v.Id);
  if (!v.Message.empty()) w.Key("message").String(v.Message);
  w.EndObject();
}

void WriteJSON(json::Writer& w, const ExplainError& v) {
  w.BeginObject();
  w.Key("code").Int(v.Code);
  w.Key("codeStr").String(v.CodeStr);
  w.Key("message").String(v.Message);
  w.EndObject();
}

// Two fields have no key here: PlanIsText and Internal stay within the process. The query number
// goes out as a decimal string, like an event's digest, while host and the warnings stay plain
// numbers.
void WriteJSON(json::Writer& w, const QuerySample& v) {
  w.BeginObject();
  w.Key("query").String(std::to_string(v.Query));
  w.Key("db").String(v.Database);
  w.Key("user").String(v.User);
  w.Key("origin").String(v.Origin);
  w.Key("applicationName").String(v.ApplicationName);
  w.Key("host").Uint(v.Host);
  w.Key("ts").Uint(v.Ts);
  w.Key("latency").Float(v.Latency);
  // An empty text is a nil byte list here (never transmitted by the sniffer,
  // or cleared by a sampling rule), which the API receives as null.
  w.Key("text");
  if (v.Text.empty()) {
    w.Null();
  } else {
    w.Bytes(v.Text);
  }
  w.Key("truncated").Bool(v.Truncated);
  if (!v.SampleError.empty()) w.Key("sampleerror").String(v.SampleError);
  if (v.SampleWarnings != 0) w.Key("samplewarnings").Uint(v.SampleWarnings);
  // The test is for presence, not content, and the text goes out as it stands, so whoever fills
  // Plan must encode it first.
  if (v.Plan) w.Key("plan").Raw(*v.Plan);
  w.Key("FailedRules");
  // Three cases reach the API: no list gives null, a set but empty list gives [], and otherwise
  // the results follow in order. Replacing an empty list by none would change what is sent.
  if (v.FailedRules) {
    WriteList(w, *v.FailedRules);
  } else {
    w.Null();
  }
  // Unlike FailedRules, a missing explain error drops its key as well.
  if (v.Explain) {
    w.Key("explainError");
    WriteJSON(w, *v.Explain);
  }
  if (!v.ConnectionId.empty()) w.Key("connectionId").String(v.ConnectionId);
  if (!v.TextEmptyReason.empty()) w.Key("textEmptyReason").String(v.TextEmptyReason);
  w.EndObject();
}

// An empty list gives "[]". Nothing is escaped, so the text can't be parsed back: key "a" with
// value "b c" and key "a b" with value "c" both print as {a b c}.
std::string FormatTags(const std::vector<Tag>& tags) {
  std::string out = "[";
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) out += ' ';
    out += "{" + tags[i].Key + " " + tags[i].Value + "}";
  }
  return out + "]";
}

}  // namespace lk::apiclient
