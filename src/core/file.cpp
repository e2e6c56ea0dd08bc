/*
 * Reads a file in 16 KiB pieces, checking the size limit before each append; success and failure
 * alike leave the loop for one shared close.
 */
#include "core/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/text.h"

namespace lk {

Error ReadWholeFile(const std::string& path, std::string& out, size_t maxBytes) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // Saved first, since building the message could change errno.
    const int e = errno;
    return Error("open " + path + ": " + text::ErrnoText(e), e);
  }
  Error err;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      err = Error("read " + path + ": " + text::ErrnoText(e), e);
      break;
    }
    if (n == 0) break;
    if (maxBytes != 0 && out.size() + static_cast<size_t>(n) > maxBytes) {
      err = Error(path + ": larger than " + std::to_string(maxBytes) + " bytes");
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  // A failed read or a passed limit leaves no partial contents behind.
  if (err) out.clear();
  return err;
}

}  // namespace lk
