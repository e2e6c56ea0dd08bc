// Reading small files whole, with the error texts of Go's os package.
// Thread-safe.
#pragma once

#include <cstddef>
#include <string>

#include "core/error.h"

namespace lk {

// Reads the file at `path` into `out` (replacing it). Errors: "open PATH:
// no such file or directory", "read PATH: ..." (the code is the errno), and
// "PATH: larger than N bytes" when the file holds more than `maxBytes`
// (0: no limit); nothing beyond the limit is read.
Error ReadWholeFile(const std::string& path, std::string& out, size_t maxBytes = 0);

}  // namespace lk
