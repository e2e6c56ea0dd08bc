// The error record of an answer whose status is outside the accepted range,
// decoded from the body the node sends with it ({"status": ..., "error": {...}}).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace lk::elastic {

// Code of the errors built by ResponseError::AsError; survives Error::Wrap.
inline constexpr int kErrResponse = 0x45530201;

struct ErrorDetails {
  std::string Type;                       // "type"
  std::string Reason;                     // "reason"
  std::string ResourceType;               // "resource.type"
  std::string ResourceId;                 // "resource.id"
  std::string Index;                      // "index"
  std::string Phase;                      // "phase"
  bool Grouped = false;                   // "grouped"
  std::string CausedBy;                   // "caused_by": the JSON object as text; empty when absent
  std::vector<ErrorDetails> RootCause;    // "root_cause"
  std::vector<std::string> FailedShards;  // "failed_shards": each JSON object as text
};

struct ResponseError {
  int Status = 0;                       // "status"
  std::optional<ErrorDetails> Details;  // "error"

  // "elastic: Error 500 (Internal Server Error): reason [type=type]" when
  // Details has a reason, else "elastic: Error 500 (Internal Server Error)".
  std::string Text() const;
  Error AsError() const { return Error(Text(), kErrResponse); }
};

// The record for an answer with `status` and `body`: the body's record when
// it decodes as one (its status 0 replaced by `status`), else just `status`.
ResponseError NewResponseError(int status, std::string_view body);

// The standard reason phrase of an HTTP status; empty for an unknown code.
std::string_view StatusText(int code);

}  // namespace lk::elastic
