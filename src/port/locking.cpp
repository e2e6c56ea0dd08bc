#include "port/locking.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/text.h"
#include "log/log.h"

namespace lk::locking {
namespace {

// The open lock file; never closed while the process runs.
int lockFd = -1;

}  // namespace

Error MkdirAll(const std::string& dir, unsigned mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error("mkdir " + dir + ": " + text::ErrnoText(ENOTDIR), ENOTDIR);
  }
  // Parents first; a trailing slash or repeated slashes name the same directory.
  size_t end = dir.size();
  while (end > 1 && dir[end - 1] == '/') --end;
  const size_t slash = dir.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    if (Error err = MkdirAll(dir.substr(0, slash), mode)) return err;
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    const int e = errno;
    // Made by someone else meanwhile.
    if (e == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Error("mkdir " + dir + ": " + text::ErrnoText(e), e);
  }
  return {};
}

// A whole-file flock: the lock file is opened read-only, and an exclusive
// fcntl record lock needs a descriptor open for writing. flock covers every
// byte and, unlike a record lock, also excludes a second open file of the
// same process.
Error LockFile_NoBlock(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return Error("Cannot lock file", errno);
  return {};
}

Error LockProcess(const std::string& dir, const std::string& fileName) {
  if (Error err = MkdirAll(dir, 0755)) {
    log::Fatalf("error creating locking directory ({}): {}", dir, err.String());
  }
  if (lockFd >= 0) {
    ::close(lockFd);
    lockFd = -1;
  }
  const std::string path = (!dir.empty() && dir.back() == '/' ? dir : dir + "/") + fileName;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0400);
  if (fd < 0) {
    const int e = errno;
    return Error("open " + path + ": " + text::ErrnoText(e), e);
  }
  lockFd = fd;
  return LockFile_NoBlock(fd);
}

}  // namespace lk::locking
