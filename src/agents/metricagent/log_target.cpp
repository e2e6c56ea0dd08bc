/*
 * Turns the log options into a LogTarget and then applies it to the process-wide log. LogTargetFor
 * only computes, filling a local target first so that an unknown log type leaves the caller's
 * unchanged; UseLogTarget makes the switch.
 */
#include "agents/metricagent/log_target.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "agents/metricagent/paths.h"
#include "log/log.h"

namespace lk::metricagent {
namespace {

// Megabytes as bytes, saturating instead of overflowing.
int64_t MegabytesToBytes(int64_t mb) {
  // Megabytes are decimal: 100 gives 100000000. The factor is positive, so the sign of mb tells
  // which limit an overflow passed; 10000000000000 gives the int64_t maximum.
  int64_t bytes = 0;
  if (__builtin_mul_overflow(mb, int64_t{1000000}, &bytes)) {
    return mb < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return bytes;
}

}  // namespace

Error LogTargetFor(const Options& opts, const std::string& name, LogTarget& out) {
  LogTarget t;
  if (opts.logType == "file") {
    t.kind = LogTarget::Kind::File;
    t.path = JoinPath({opts.logDir, fmt::format("{}_{}.log", name, opts.hostId)});
    t.file.MaxSize = MegabytesToBytes(opts.logMaxSize);
    // Clamped before narrowing: 3000000000 becomes 2147483647, where a bare cast would turn it
    // negative.
    t.file.MaxBackups = static_cast<int>(std::clamp<int64_t>(opts.logMaxBackups, INT_MIN, INT_MAX));
    t.file.CaptureStderr = true;
    t.file.CaptureStdout = true;
  } else if (opts.logType == "syslog") {
    t.kind = LogTarget::Kind::Syslog;
    t.tag = fmt::format("{}_{}", name, opts.hostId);
  } else if (opts.logType == "stderr") {
    t.kind = LogTarget::Kind::Stderr;
  } else {
    return Error("illegal value for --log-type: " + opts.logType);
  }
  out = std::move(t);
  return Error();
}

Error UseLogTarget(const LogTarget& target) {
  switch (target.kind) {
    case LogTarget::Kind::File:
      return log::UseLogfile(target.path, target.file);
    case LogTarget::Kind::Syslog:
      return log::UseSyslog(target.tag);
    case LogTarget::Kind::Stderr:
      break;
  }
  return Error();
}

}  // namespace lk::metricagent
