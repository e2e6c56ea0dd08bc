// Reading JSON configuration files for the registry: the whole file, bounded
// in size, then its members as option texts.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "core/error.h"

namespace lk::config {

// Configuration files hold a few dozen options; anything this large is not one.
inline constexpr size_t kMaxConfigFileSize = 4 << 20;

enum class FileStatus {
  kRead,        // `data` holds the whole file
  kOpenFailed,  // `err` is the open error ("open <path>: no such file or directory")
  kReadFailed,  // opened but not readable (a directory, an I/O error)
  kTooLarge,    // `err` names the file and the limit
};

FileStatus ReadConfigFile(const std::string& path, std::string& data, Error& err);

// Decodes `data` as one JSON object into member name -> text, each value in
// Go's %v form: strings as they are, true/false, numbers as
// text::FormatFloat (1000000 gives 1e+06), null as <nil>, arrays as
// [a b], objects as map[k:v] with sorted keys. Of repeated names the last
// counts. Inside strings, invalid UTF-8 bytes and unpaired surrogate escapes
// read as U+FFFD, as Go decodes them; a null document sets nothing. Errors
// name `path` and then read as Go's decoder writes them; nesting is bounded
// by the parser's depth limit.
Error DecodeConfigObject(const std::string& path, std::string_view data,
                         std::map<std::string, std::string>& members);

}  // namespace lk::config
