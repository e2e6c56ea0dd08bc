// The configuration-file reader's decoding of the file's bytes into option
// texts. Checks that every name and text it gives is valid UTF-8 (invalid
// bytes read as U+FFFD) and that a failure names the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "config/config_file.h"
#include "core/text.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "config_file_fuzz: %s: %s\n", what, lk::text::Quote(text).c_str());
  std::abort();
}

bool ValidUTF8(std::string_view s) {
  while (!s.empty()) {
    size_t width = 0;
    const int32_t r = lk::text::DecodeRune(s, width);
    if (r < 0) return false;
    s.remove_prefix(width);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = "/etc/lk/fuzz.conf";
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::map<std::string, std::string> members;
  if (lk::Error err = lk::config::DecodeConfigObject(path, in, members)) {
    if (err.text().find(path) == std::string::npos) Fail("error does not name the file", err.text());
    return 0;
  }
  for (const auto& [name, value] : members) {
    if (!ValidUTF8(name)) Fail("name is not UTF-8", name);
    if (!ValidUTF8(value)) Fail("text is not UTF-8", value);
  }
  return 0;
}
