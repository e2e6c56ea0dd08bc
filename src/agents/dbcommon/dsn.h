// The text that names a candidate in log lines, and the lines that report a
// connection attempt's outcome.
#pragma once

#include <string>
#include <string_view>

#include "agents/dbcommon/params.h"
#include "core/error.h"

namespace lk::common {

// What a log line shows for a password: "****" when it is set, "***" when
// it is empty.
std::string MaskedPassword(std::string_view pass);

// "user:pass@host:port/db", followed by " (apiKey KEY)" when the set holds
// an API key. With `mask` the password and the key are MaskedPassword. Only
// the masked form may be logged.
std::string LoggingDSN(const Params& p, bool mask);

// INFO "authenticated with creds <dsn><suffix>", prefixed with
// "(variation k) " for k > 0. The suffix is `extra`, preceded by
// " (original db was <requestedDB or "<empty>">)" when p's "db" differs from
// `requestedDB`. The dsn is masked.
void LogConnSuccess(const Params& p, size_t k, std::string_view requestedDB, std::string_view extra);

// WARN "<prefix><dsn> with <type>: <error><suffix>", the dsn masked and the
// type named by ErrorTypeName (conn_error.h).
void LogConnFailure(std::string_view prefix, std::string_view suffix, const Params& p, const Error& err);

}  // namespace lk::common
