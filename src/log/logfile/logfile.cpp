/*
 * Appends to a log file and rotates it by size. Each write first runs a check that closes the file
 * when its path is gone, or when the new data would push it past the limit, in which case it is
 * also renamed to a backup; the check then opens the path again if no file is open. File
 * operations used in rotation come in through a replaceable set, and a negative descriptor means
 * closed.
 */
#include "log/logfile/logfile.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/text.h"
#include "log/logfile/fd.h"

namespace lk::logfile {

std::vector<std::string> Glob(const std::string& pattern) {
  std::vector<std::string> paths;
  glob_t g{};
  // A failed or empty match leaves the list empty; globfree still runs, on a structure that was
  // zeroed beforehand.
  if (::glob(pattern.c_str(), 0, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) paths.emplace_back(g.gl_pathv[i]);
  }
  ::globfree(&g);
  return paths;
}

void RemoveFile(const std::string& path) { ::unlink(path.c_str()); }

void RenameFile(const std::string& from, const std::string& to) {
  ::rename(from.c_str(), to.c_str());
}

LogFileWriter::LogFileWriter(std::string fileName, Options opts, FileOps ops)
    : fileName_(std::move(fileName)), opts_(opts), ops_(std::move(ops)) {}

LogFileWriter::~LogFileWriter() { CloseFile(); }

Error New(std::string fileName, Options opts, std::unique_ptr<LogFileWriter>& out, FileOps ops) {
  std::unique_ptr<LogFileWriter> w(new LogFileWriter(std::move(fileName), opts, std::move(ops)));
  // A check for zero bytes opens the file now, so a path that cannot be opened is reported here
  // and `out` stays untouched.
  if (Error err = w->Check(0)) return err;
  out = std::move(w);
  return {};
}

Error LogFileWriter::Write(std::string_view data) {
  if (Error err = Check(static_cast<int64_t>(data.size()))) return err;
  if (const int e = WriteFull(file_, data)) {
    return Error("write " + fileName_ + ": " + text::ErrnoText(e), e);
  }
  return {};
}

Error LogFileWriter::Close() {
  if (file_ < 0) return Error("invalid argument", EINVAL);
  CloseFile();
  return {};
}

Error LogFileWriter::Check(int64_t n) {
  if (file_ >= 0) {
    struct stat st {};
    // Goes by path rather than by descriptor, because an open descriptor stays valid after its
    // name is removed.
    if (::stat(fileName_.c_str(), &st) != 0) {
      CloseFile();  // removed or moved away from outside
    } else if (opts_.MaxSize > 0 && static_cast<int64_t>(st.st_size) + n > opts_.MaxSize) {
      // With a MaxSize of 100 and 90 bytes in the file, 10 more still fit and 11 rotate. Closing
      // sets file_ to -1, which makes the last line of this method open a fresh file.
      CloseFile();
      Rotate(ops_.clock->Now());
    }
  }
  return file_ < 0 ? Open() : Error();
}

Error LogFileWriter::Open() {
  const int fd = ::open(fileName_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) {
    const int e = errno;
    return Error("open " + fileName_ + ": " + text::ErrnoText(e), e);
  }
  file_ = fd;
  // dup2 clears close-on-exec, so child processes inherit the captured descriptors.
  if (opts_.CaptureStdout) ::dup2(fd, STDOUT_FILENO);
  if (opts_.CaptureStderr) ::dup2(fd, STDERR_FILENO);
  return {};
}

void LogFileWriter::CloseFile() {
  if (file_ < 0) return;
  ::close(file_);
  file_ = -1;
}

void LogFileWriter::Rotate(TimePoint now) {
  std::vector<BackupInfo> list;
  if (opts_.MaxBackups >= 1) {
    list = ListBackups(fileName_, ops_.glob);
    // With MaxBackups 3 and five backups listed, keep is 2: the three oldest are removed, and the
    // rename below brings the total back to 3.
    const size_t keep = static_cast<size_t>(opts_.MaxBackups) - 1;  // room for the new backup
    if (list.size() > keep) {
      for (size_t i = keep; i < list.size(); ++i) ops_.remove(list[i].path);
      list.resize(keep);
    }
  }
  const std::string stamp = BackupStamp(now);
  std::string name = fileName_ + "." + stamp;
  // Runs at the first rotation only: the newest backup on disk seeds the memory, so numbering
  // carries on from an earlier run within the same minute.
  if (!lastBackup_) {
    if (opts_.MaxBackups < 1) list = ListBackups(fileName_, ops_.glob);
    lastBackup_ = list.empty() ? BackupInfo{} : list.front();
  }
  // Stamps have minute resolution. A first rotation at 13:42 yields the plain stamp, a second in
  // that minute gets ".1" and a third ".2", so they do not overwrite each other.
  if (stamp == lastBackup_->ts) {
    ++lastBackup_->index;
    name += "." + std::to_string(lastBackup_->index);
  } else {
    lastBackup_->ts = stamp;
    lastBackup_->index = 0;
  }
  ops_.rename(fileName_, name);
}

}  // namespace lk::logfile
