// gzip: the gzip container (RFC 1952) over zlib's deflate, written like Go's
// gzip.Writer does it: a 10-byte header with no name, time 0 and OS 255,
// the raw deflate stream, then the CRC-32 and the length (little-endian).
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "core/error.h"

namespace lk::apiclient {

// Compresses `data` at zlib `level` (-1: the default level, 0..9) into `out`.
Error Gzip(std::string_view data, int level, std::string& out);

// Decompresses one or more concatenated gzip members of `data` into `out`;
// fails when the output would exceed `maxSize` bytes or the data is not gzip.
Error Gunzip(std::string_view data, std::string& out, size_t maxSize = std::numeric_limits<size_t>::max());

}  // namespace lk::apiclient
