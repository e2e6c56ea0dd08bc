// Where the agent's log goes, worked out from the options "log-type",
// "log-dir", "log-max-size" and "log-max-backups".
#pragma once

#include <string>

#include "agents/metricagent/options.h"
#include "core/error.h"
#include "log/logfile/logfile.h"

namespace lk::metricagent {

struct LogTarget {
  enum class Kind { File, Syslog, Stderr };
  Kind kind = Kind::Stderr;
  // File: "log-dir" joined with "<name>_<host id>.log", rotated by `file`
  // (MaxSize in bytes, both capture flags on).
  std::string path;
  logfile::Options file;
  // Syslog: the ident "<name>_<host id>".
  std::string tag;
};

// Fills `out` for "file", "syslog" or "stderr"; any other log type gives the
// error "illegal value for --log-type: <type>". Pure; thread-safe.
Error LogTargetFor(const Options& opts, const std::string& name, LogTarget& out);

// Sends the process-wide log to `target` (log::UseLogfile, log::UseSyslog,
// or nothing for Stderr) and returns their error. Start-up only.
Error UseLogTarget(const LogTarget& target);

}  // namespace lk::metricagent
