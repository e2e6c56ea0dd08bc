/*
 * Pins the exact JSON text that WriteJSON produces for the API records, so a change in member
 * order, omitted members, null against empty lists or escaping shows up as a failed comparison. A
 * table pairs closures, which build and encode one record through the JSON helper, with the text
 * expected from them. Two smaller tests cover the error left in the writer by malformed raw JSON
 * and the text form of a tag list.
 */
#include "apiclient/records.h"

#include <gtest/gtest.h>

#include <functional>

namespace lk::apiclient {
namespace {

// Encodes with a fresh writer, so no state carries over between cases. A writer error is a
// non-fatal failure here: the text is still returned and compared, which shows how far the
// encoding got.
template <class T>
std::string JSON(const T& v) {
  json::Writer w;
  WriteJSON(w, v);
  EXPECT_FALSE(w.error()) << w.error().text();
  return w.str();
}

TEST(ApiRecordsTest, JSONForms) {
  // Common start of the three query sample cases. It returns a new object per call, so a case can
  // change its copy without affecting the others.
  const auto sample = [] {
    QuerySample q;
    // The largest 64-bit value. Readers that hold JSON numbers as doubles would round it, and the
    // expected text has it as a quoted string.
    q.Query = 18446744073709551615u;
    q.Database = "db1";
    q.User = "u";
    q.Origin = "o";
    q.ApplicationName = "app";
    q.Host = 9;
    q.Ts = 1700000000;
    q.Latency = 0.25;
    // The last byte is not valid UTF-8, so the text could not survive as a plain JSON string. The
    // nine bytes are expected as base64, "U0VMRUNUIDH/", which keeps them unchanged.
    q.Text = "SELECT 1\xff";
    q.Truncated = true;
    // No expected text contains this entry, so the query sample cases fail if Internal is ever
    // encoded.
    q.Internal = {{"secret", "never"}};
    return q;
  };
  const struct {
    const char* name;
    std::function<std::string()> json;
    std::string want;
  } cases[] = {
      {"agent status",
       [] {
         AgentStatus s{-1, "1.2.3", 100, "abc", 200, {{"collector", "OK", "", 150}}};
         return JSON(s);
       },
       R"({"pid":-1,"version":"1.2.3","started":100,"sha":"abc","ts":200,)"
       R"("tasks":[{"name":"collector","status":"OK","event":"","ts":150}]})"},
      {"agent status without tasks", [] { return JSON(AgentStatus{}); },
       R"({"pid":0,"version":"","started":0,"sha":"","ts":0,"tasks":null})"},
      {"feature with attributes in key order",
       [] { return JSON(AgentFeature{"n", "d", "s", "warn", "x", {{"z", "1"}, {"a", "<&>"}}, 5}); },
       R"({"name":"n","description":"d","state":"s","severity":"warn","extra":"x",)"
       R"("attributes":{"a":"\u003c\u0026\u003e","z":"1"},"ts":5})"},
      {"feature without attributes", [] { return JSON(AgentFeature{}); },
       R"({"name":"","description":"","state":"","severity":"","extra":"","ts":0})"},
      {"event, empty members omitted",
       [] {
         Event e;
         e.Start = 1;
         e.UUID = "u-1";
         e.Host = 42;
         e.Type = "t";
         e.Group = "g";
         e.Metric = "m";
         e.Duration = 1.5;
         e.Level = "info";
         // Large enough to be written with an exponent and an explicit plus sign, 1e+21, while 1.5
         // above stays in plain decimal form.
         e.Score = 1e21;
         // Same number as Host, but the digest is expected in quotes ("42") and the host without
         // them.
         e.Digest = 42;
         e.Message = "msg";
         e.Meta = "{}";
         return JSON(e);
       },
       R"({"start":1,"uuid":"u-1","host":42,"type":"t","group":"g","metric":"m","duration":1.5,)"
       R"("level":"info","score":1e+21,"digest":"42","message":"msg","meta":"{}"})"},
      {"event, every optional member",
       [] {
         // Sets the members missing from the previous case's output and leaves the plain ones at
         // zero. Those still appear as 0 or "", so being empty leads to omission just for the
         // optional members.
         Event e;
         e.Category = "c";
         e.Action = "a";
         e.Alert = 3;
         e.Internal = true;
         e.Resolved = true;
         e.Digest = 18446744073709551615u;
         return JSON(e);
       },
       R"({"start":0,"uuid":"","host":0,"type":"","category":"c","group":"","metric":"","duration":0,)"
       R"("level":"","score":0,"digest":"18446744073709551615","message":"","meta":"","action":"a",)"
       R"("alert":3,"internal":true,"resolved":true})"},
      {"config data",
       [] {
         ConfigData d;
         // Inserted as b, a, c but expected in key order. An absent value is written as null and
         // an empty one as "", while an empty source and a false sensitive flag are left out.
         d.Elems["b"] = ConfigElem{std::nullopt, "", false};
         d.Elems["a"] = ConfigElem{"v", "cmdline", true};
         d.Elems["c"] = ConfigElem{"", "", false};
         return JSON(d);
       },
       R"({"Elems":{"a":{"value":"v","source":"cmdline","sensitive":true},"b":{"value":null},)"
       R"("c":{"value":""}}})"},
      {"empty config data", [] { return JSON(ConfigData{}); }, R"({"Elems":{}})"},
      {"tags payload",
       [] { return JSON(TagsPayload{{{"env", "prod"}}, std::vector<std::string>{"role"}}); },
       R"({"additions":[{"key":"env","value":"prod"}],"removals":["role"]})"},
      {"tags payload without lists", [] { return JSON(TagsPayload{}); }, R"({"additions":null,"removals":null})"},
      {"tags payload with empty removals",
       [] { return JSON(TagsPayload{{}, std::vector<std::string>{}}); },
       R"({"additions":null,"removals":[]})"},
      {"assert with raw objects",
       [] {
         // The raw object is embedded as JSON, not as a quoted string. Its spaces are dropped, x
         // stays ahead of h although that is not key order, and the angle brackets are escaped.
         Assert a{1, 2, 3, 4, 5, true, 6, 7, "cond", "msg", "high", 8, "{ \"x\" : [1, 2], \"h\": \"<b>\" }"};
         return JSON(a);
       },
       R"({"id":1,"host":2,"assertType":3,"checkTs":4,"lastSeen":5,"passed":true,"suppressed":6,)"
       R"("userSuppressed":7,"condition":"cond","message":"msg","severity":"high","objectsID":8,)"
       R"("objects":{"x":[1,2],"h":"\u003cb\u003e"}})"},
      {"assert without objects", [] { return JSON(Assert{}); },
       R"({"id":0,"host":0,"assertType":0,"checkTs":0,"lastSeen":0,"passed":false,"suppressed":0,)"
       R"("userSuppressed":0,"condition":"","message":"","severity":""})"},
      {"query sample, minimal", [&] { return JSON(sample()); },
       R"({"query":"18446744073709551615","db":"db1","user":"u","origin":"o","applicationName":"app",)"
       R"("host":9,"ts":1700000000,"latency":0.25,"text":"U0VMRUNUIDH/","truncated":true,"FailedRules":null})"},
      {"query sample, every member",
       [&] {
         QuerySample q = sample();
         q.SampleError = "e";
         q.SampleWarnings = 2;
         // Already JSON text, so it is expected as an array with its spaces removed, not as a
         // string.
         q.Plan = "[ {\"Plan\": 1} ]";
         // The first rule has an empty message, which is left out of its object; the second shows
         // the member present.
         q.FailedRules = std::vector<std::shared_ptr<RuleResult>>{std::make_shared<RuleResult>(RuleResult{"r1", ""}),
                                                                  std::make_shared<RuleResult>(RuleResult{"r2", "m"})};
         q.Explain = std::make_shared<ExplainError>(ExplainError{-3, "E", "bad"});
         q.ConnectionId = "c1";
         q.TextEmptyReason = "why";
         return JSON(q);
       },
       R"({"query":"18446744073709551615","db":"db1","user":"u","origin":"o","applicationName":"app",)"
       R"("host":9,"ts":1700000000,"latency":0.25,"text":"U0VMRUNUIDH/","truncated":true,)"
       R"("sampleerror":"e","samplewarnings":2,"plan":[{"Plan":1}],)"
       R"("FailedRules":[{"id":"r1"},{"id":"r2","message":"m"}],)"
       R"("explainError":{"code":-3,"codeStr":"E","message":"bad"},"connectionId":"c1","textEmptyReason":"why"})"},
      {"query sample with empty rule list and empty plan",
       [&] {
         QuerySample q = sample();
         // Set but empty, which is expected as null. The minimal case leaves Plan unset and there
         // the member is missing altogether.
         q.Plan = "";
         // An empty list gives [], whereas the unset list of the minimal case gives null.
         q.FailedRules = std::vector<std::shared_ptr<RuleResult>>{};
         return JSON(q);
       },
       R"({"query":"18446744073709551615","db":"db1","user":"u","origin":"o","applicationName":"app",)"
       R"("host":9,"ts":1700000000,"latency":0.25,"text":"U0VMRUNUIDH/","truncated":true,"plan":null,"FailedRules":[]})"},
  };
  // The closures run here, while the sample lambda that some of them hold by reference is still in
  // scope.
  for (const auto& c : cases) EXPECT_EQ(c.json(), c.want) << c.name;
}

TEST(ApiRecordsTest, InvalidRawJSONIsAnEncodingError) {
  Assert a;
  // Cut off after the colon. WriteJSON returns nothing that is checked here; the failure is read
  // from the writer, so callers have to look at error() before using the text.
  a.Objects = "{\"x\":";
  json::Writer w;
  WriteJSON(w, a);
  EXPECT_EQ(w.error().text(), "json: error calling MarshalJSON for type json.RawMessage: unexpected end of JSON input");
}

TEST(ApiRecordsTest, FormatTags) {
  EXPECT_EQ(FormatTags({}), "[]");
  // An empty value keeps the space after its key, giving "{role }".
  EXPECT_EQ(FormatTags({{"env", "prod"}, {"role", ""}}), "[{env prod} {role }]");
}

}  // namespace
}  // namespace lk::apiclient
