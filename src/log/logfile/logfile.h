// A log file that rotates by size into UTC-stamped backups (see backups.h)
// and keeps a bounded number of them.
//
// Before every write the writer looks the file up by its path (not by the
// open handle), so a file removed or moved away by an outside tool is
// noticed and created anew.
//
// A LogFileWriter is not thread-safe: its owner serialises the calls (the
// log's line writer does, under its lock).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "log/logfile/backups.h"

namespace lk::logfile {

struct Options {
  // Bytes; rotate before a write that would make the file larger. <= 0: never.
  int64_t MaxSize = 0;
  int MaxBackups = 0;          // backups to keep; <= 0: all
  bool CaptureStderr = false;  // the live file takes over file descriptor 2
  bool CaptureStdout = false;  // the live file takes over file descriptor 1
};

// The real file operations behind FileOps.
std::vector<std::string> Glob(const std::string& pattern);
void RemoveFile(const std::string& path);
void RenameFile(const std::string& from, const std::string& to);

// The operations that rotation goes through, replaceable per writer. Errors
// of remove and rename are ignored by rotation, so they report none.
struct FileOps {
  GlobFunc glob = Glob;
  std::function<void(const std::string& path)> remove = RemoveFile;
  std::function<void(const std::string& from, const std::string& to)> rename = RenameFile;
  Clock* clock = &RealClock();  // rotation time; must outlive the writer
};

class LogFileWriter;

// Creates a writer on `fileName` and opens (or creates) the file. On an open
// error `out` is left alone and the error, "open <path>: <reason>", returned.
Error New(std::string fileName, Options opts, std::unique_ptr<LogFileWriter>& out,
          FileOps ops = {});

class LogFileWriter {
 public:
  ~LogFileWriter();
  LogFileWriter(const LogFileWriter&) = delete;
  LogFileWriter& operator=(const LogFileWriter&) = delete;

  // Checks the file (see Check) for `data.size()` more bytes, then appends
  // `data` to the live file. Returns the open or write error.
  Error Write(std::string_view data);
  // Closes the live file; "invalid argument" when none is open. A later
  // Write opens it again.
  Error Close();

 private:
  friend Error New(std::string fileName, Options opts, std::unique_ptr<LogFileWriter>& out,
                   FileOps ops);
  LogFileWriter(std::string fileName, Options opts, FileOps ops);

  // Forgets a live file whose path has vanished; rotates when `n` more
  // bytes would make it larger than MaxSize; opens the file when none is
  // open (creating it with mode 0640, appending), and hands it descriptors 1
  // and 2 as the capture flags ask.
  Error Check(int64_t n);
  Error Open();
  void CloseFile();
  void Rotate(TimePoint now);

  const std::string fileName_;
  const Options opts_;
  const FileOps ops_;
  int file_ = -1;
  std::optional<BackupInfo> lastBackup_;  // learned from the listing at the first rotation
};

}  // namespace lk::logfile
