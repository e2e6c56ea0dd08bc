// The records exchanged with the hosted API, with their JSON form: members in
// the order declared here, the keys shown, maps in ascending key order,
// <, > and & escaped, byte lists as standard base64.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json/writer.h"
#include "core/ts/ts.h"

namespace lk::apiclient {

struct AgentTaskStatus {
  std::string Name;    // "name"
  std::string Status;  // "status"
  std::string Event;   // "event"
  ts::Ts Ts = 0;       // "ts"
};

struct AgentStatus {
  int64_t Pid = 0;                      // "pid"
  std::string Version;                  // "version"
  ts::Ts Started = 0;                   // "started"
  std::string Sha;                      // "sha"
  ts::Ts Ts = 0;                        // "ts"
  std::vector<AgentTaskStatus> Tasks;   // "tasks" (null when empty, as Go writes a nil slice)
};

struct AgentFeature {
  std::string Name;                              // "name"
  std::string Description;                       // "description"
  std::string State;                             // "state"
  std::string Severity;                          // "severity"
  std::string StateExtra;                        // "extra"
  std::map<std::string, std::string> Attributes; // "attributes", omitted when empty
  ts::Ts Ts = 0;                                 // "ts"
};

struct Event {
  ts::Ts Start = 0;      // "start"
  std::string UUID;      // "uuid"
  uint64_t Host = 0;     // "host"
  std::string Type;      // "type"
  std::string Category;  // "category", omitted when empty
  std::string Group;     // "group"
  std::string Metric;    // "metric"
  double Duration = 0;   // "duration"
  std::string Level;     // "level"
  double Score = 0;      // "score"
  uint64_t Digest = 0;   // "digest", a JSON string holding the decimal number
  std::string Message;   // "message"
  std::string Meta;      // "meta"
  std::string Action;    // "action", omitted when empty
  uint32_t Alert = 0;    // "alert", omitted when 0
  bool Internal = false; // "internal", omitted when false
  bool Resolved = false; // "resolved", omitted when false
};

struct ConfigElem {
  std::optional<std::string> Value;  // "value" (null when none)
  std::string Source;                // "source", omitted when empty
  bool Sensitive = false;            // "sensitive", omitted when false
};

struct ConfigData {
  std::map<std::string, ConfigElem> Elems;  // "Elems"
};

struct Tag {
  std::string Key;    // "key"
  std::string Value;  // "value"
  bool operator==(const Tag&) const = default;
};

struct TagsPayload {
  std::vector<Tag> Additions;                           // "additions" (null when none)
  std::optional<std::vector<std::string>> Removals;     // "removals" (null when none)
};

struct Assert {
  uint64_t ID = 0;              // "id"
  uint64_t Host = 0;            // "host"
  uint32_t AssertType = 0;      // "assertType"
  ts::Ts CheckTs = 0;           // "checkTs"
  ts::Ts LastSeen = 0;          // "lastSeen"
  bool Passed = false;          // "passed"
  uint8_t Suppressed = 0;       // "suppressed"
  uint32_t UserSuppressed = 0;  // "userSuppressed"
  std::string Condition;        // "condition"
  std::string Message;          // "message"
  std::string Severity;         // "severity"
  uint64_t ObjectsID = 0;       // "objectsID", omitted when 0
  std::string Objects;          // "objects": raw JSON embedded as is, omitted when empty
};

struct RuleResult {
  std::string Id;       // "id"
  std::string Message;  // "message", omitted when empty
};

struct ExplainError {
  int64_t Code = 0;     // "code"
  std::string CodeStr;  // "codeStr"
  std::string Message;  // "message"
};

struct QuerySample {
  uint64_t Query = 0;                 // "query", a JSON string holding the decimal number
  std::string Database;               // "db"
  std::string User;                   // "user"
  std::string Origin;                 // "origin"
  std::string ApplicationName;        // "applicationName"
  uint64_t Host = 0;                  // "host"
  ts::Ts Ts = 0;                      // "ts"
  double Latency = 0;                 // "latency"
  std::string Text;                   // "text", standard base64 of the bytes; null when empty
  bool Truncated = false;             // "truncated"
  std::string SampleError;            // "sampleerror", omitted when empty
  uint32_t SampleWarnings = 0;        // "samplewarnings", omitted when 0
  // "plan", omitted when none: the plan value already encoded as JSON and
  // embedded as is (a text plan must come as a quoted JSON string); text that
  // is not valid JSON makes writing the record fail.
  std::optional<std::string> Plan;
  // The plan was a text (a Go string; a []byte plan is a JSON string too, of
  // base64). Never sent.
  bool PlanIsText = false;
  std::optional<std::vector<std::shared_ptr<RuleResult>>> FailedRules;  // "FailedRules" (null when none)
  std::shared_ptr<ExplainError> Explain;  // "explainError", omitted when none
  std::string ConnectionId;           // "connectionId", omitted when empty
  std::map<std::string, std::string> Internal;  // never sent
  std::string TextEmptyReason;        // "textEmptyReason", omitted when empty
};

// Writes the record as one JSON value.
void WriteJSON(json::Writer& w, const AgentTaskStatus& v);
void WriteJSON(json::Writer& w, const AgentStatus& v);
void WriteJSON(json::Writer& w, const AgentFeature& v);
void WriteJSON(json::Writer& w, const Event& v);
void WriteJSON(json::Writer& w, const ConfigElem& v);
void WriteJSON(json::Writer& w, const ConfigData& v);
void WriteJSON(json::Writer& w, const Tag& v);
void WriteJSON(json::Writer& w, const TagsPayload& v);
void WriteJSON(json::Writer& w, const Assert& v);
void WriteJSON(json::Writer& w, const RuleResult& v);
void WriteJSON(json::Writer& w, const ExplainError& v);
void WriteJSON(json::Writer& w, const QuerySample& v);

// Tags printed as Go's %v prints a list of them: "[{env prod} {role }]".
std::string FormatTags(const std::vector<Tag>& tags);

}  // namespace lk::apiclient
