// The framework's start-up: registers the option table (options.h), parses
// every option source, checks the required options, sets up the log and
// derives the values that later tasks read.
#pragma once

#include <string>
#include <vector>

#include "config/config.h"

namespace lk::metricagent {

// Runs start-up on `cfg`, whose identity (Name, Version, ...) the caller has
// set, parsing the process's command line (source "cmdline") or `args`
// (source "args"). On return Opts() holds the final option values.
//
// Throws std::logic_error("Config not set") when cfg.Name is empty.
// Ends the process:
//  - through cfg.Exit(0) after printing (cfg.Stdout) the usage text of every
//    option for --help-secret, the usage terms for --license, or what the
//    registry's own print-and-exit options print; when cfg.Exit returns, as
//    in tests, ConfigInit returns at once;
//  - with a fatal log line and status 1 on a parse error, a missing
//    "host-id" ("host-id flag required."), a bad "log-type", a log output
//    that cannot be opened, a bad "tags-sync-mode", or a refused query-text
//    expression or pattern filter (ApplyQuerySettings, query_settings.h);
//  - with a fatal log line and status 3 on a missing "api-token"
//    ("api-token flag required.").
//
// Call once, in the first thread, before any task starts: it writes the
// process-wide options, the sample-text whitelist, the query digest's
// settings, the comment pattern, the pattern filter and the log set-up.
void ConfigInit(config::Config& cfg, int argc, const char* const* argv);
void ConfigInit(config::Config& cfg, const std::vector<std::string>& args);

// The program's usage terms, printed by --license.
extern const char kLicenseTerms[];

}  // namespace lk::metricagent
