// Writing to raw file descriptors.
#pragma once

#include <string_view>

namespace lk::logfile {

// Writes all of `data` to `fd`, continuing after partial writes and EINTR.
// Returns 0, or the errno of the write that failed.
int WriteFull(int fd, std::string_view data);

}  // namespace lk::logfile
