// Backups of a rotating log file F: F + "." + stamp, and + "." + index when
// the index is above 0 (F.20240105.1342, F.20240105.1342.1, ...). The stamp
// is the rotation time in UTC as YYYYMMDD.hhmm.
//
// Pure functions; thread-safe as far as the glob function passed in is.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"

namespace lk::logfile {

// Paths matching a glob(3) pattern; empty on an error or when nothing matches.
using GlobFunc = std::function<std::vector<std::string>(const std::string& pattern)>;

struct BackupInfo {
  std::string ts;     // YYYYMMDD.hhmm; empty when there was no backup
  int64_t index = 0;  // the number behind the stamp, 0 when there is none
  std::string path;   // the path as listed (backslashes turned into slashes)
};

// The stamp of a rotation at `t`: UTC as YYYYMMDD.hhmm.
std::string BackupStamp(TimePoint t);

// Whether `suffix` (the name behind F + ".") has a backup's form: eight
// digits, a full stop, four digits, and optionally a full stop and digits.
bool IsBackupSuffix(std::string_view suffix);

// The backups of `fileName` that `glob` finds, newest first: by stamp
// descending, then by index descending. Backslashes in `fileName` and in the
// listed paths count as slashes. Names without a backup's form are skipped.
std::vector<BackupInfo> ListBackups(const std::string& fileName, const GlobFunc& glob);

}  // namespace lk::logfile
