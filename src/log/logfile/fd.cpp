/*
 * Repeats write(2), dropping the bytes already taken from the front of the view, until none are
 * left or an error other than EINTR occurs.
 */
#include "log/logfile/fd.h"

#include <cerrno>
#include <unistd.h>

namespace lk::logfile {

int WriteFull(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace lk::logfile
