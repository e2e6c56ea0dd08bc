/*
 * Builds the text that names a connection candidate and logs how an attempt with it ended. Both
 * log functions take that text from LoggingDSN with masking on, so a candidate's password and API
 * key show as asterisks.
 */
#include "agents/dbcommon/dsn.h"

#include "agents/dbcommon/conn_error.h"
#include "log/log.h"

namespace lk::common {

std::string MaskedPassword(std::string_view pass) { return pass.empty() ? "***" : "****"; }

std::string LoggingDSN(const Params& p, bool mask) {
  std::string pass = Get(p, "pass");
  if (mask) pass = MaskedPassword(pass);
  std::string dsn = Get(p, "user") + ":" + pass + "@" + Get(p, "host") + ":" + Get(p, "port") + "/" + Get(p, "db");
  if (const std::string& key = Get(p, "apiKey"); !key.empty()) dsn += " (apiKey " + (mask ? MaskedPassword(key) : key) + ")";
  return dsn;
}

// A k of 0 gives the plain line without a variation number. For db "postgres", requestedDB "app"
// and extra " via TLS", the suffix becomes " (original db was app) via TLS".
void LogConnSuccess(const Params& p, size_t k, std::string_view requestedDB, std::string_view extra) {
  std::string suffix(extra);
  if (Get(p, "db") != requestedDB) {
    suffix = " (original db was " + std::string(requestedDB.empty() ? "<empty>" : requestedDB) + ")" + suffix;
  }
  const std::string dsn = LoggingDSN(p, true);
  if (k > 0) {
    log::Printf("(variation {}) authenticated with creds {}{}", k, dsn, suffix);
  } else {
    log::Printf("authenticated with creds {}{}", dsn, suffix);
  }
}

void LogConnFailure(std::string_view prefix, std::string_view suffix, const Params& p, const Error& err) {
  log::Warnf("{}{} with {}: {}{}", prefix, LoggingDSN(p, true), ErrorTypeName(err), err.String(), suffix);
}

}  // namespace lk::common
