#include "config/config_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <simdjson.h>

#include "core/text.h"

namespace lk::config {
namespace {

// Appends the %v text of a decoded JSON value.
void AppendText(std::string& out, const simdjson::dom::element& e) {
  using simdjson::dom::element_type;
  switch (e.type()) {
    case element_type::STRING:
      out += std::string_view(e.get_string().value_unsafe());
      break;
    case element_type::BOOL:
      out += text::FormatBool(e.get_bool().value_unsafe());
      break;
    case element_type::INT64:
      out += text::FormatFloat(static_cast<double>(e.get_int64().value_unsafe()));
      break;
    case element_type::UINT64:
      out += text::FormatFloat(static_cast<double>(e.get_uint64().value_unsafe()));
      break;
    case element_type::DOUBLE:
      out += text::FormatFloat(e.get_double().value_unsafe());
      break;
    case element_type::NULL_VALUE:
      out += "<nil>";
      break;
    case element_type::ARRAY: {
      simdjson::dom::array array;
      if (e.get_array().get(array)) break;
      out += '[';
      bool first = true;
      for (const simdjson::dom::element item : array) {
        if (!first) out += ' ';
        first = false;
        AppendText(out, item);
      }
      out += ']';
      break;
    }
    case element_type::OBJECT: {
      simdjson::dom::object object;
      if (e.get_object().get(object)) break;
      std::map<std::string_view, simdjson::dom::element> sorted;
      for (const simdjson::dom::key_value_pair kv : object) sorted[kv.key] = kv.value;
      out += "map[";
      bool first = true;
      for (const auto& [key, value] : sorted) {
        if (!first) out += ' ';
        first = false;
        out += key;
        out += ':';
        AppendText(out, value);
      }
      out += ']';
      break;
    }
  }
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The UTF-16 code unit of the escape "\uXXXX" at the start of `s`, or -1.
int32_t Escape16(std::string_view s) {
  if (s.size() < 6 || s[0] != '\\' || s[1] != 'u') return -1;
  int32_t v = 0;
  for (size_t i = 2; i < 6; ++i) {
    if (!IsHex(s[i])) return -1;
    v = v * 16 + (s[i] <= '9' ? s[i] - '0' : (s[i] | 0x20) - 'a' + 10);
  }
  return v;
}

// Go's decoder accepts invalid UTF-8 and unpaired UTF-16 surrogate escapes
// inside strings and reads each as U+FFFD; the parser refuses both. Rewrites
// them inside strings (each invalid byte, each unpaired surrogate escape) so
// the parser reads what Go reads. Bytes outside strings are left alone.
std::string ReplaceInvalidInStrings(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  bool in_string = false;
  size_t i = 0;
  while (i < data.size()) {
    const char c = data[i];
    if (!in_string) {
      in_string = c == '"';
      out += c;
      ++i;
    } else if (c == '"') {
      in_string = false;
      out += c;
      ++i;
    } else if (c == '\\') {
      const int32_t u = Escape16(data.substr(i));
      if (u >= 0xD800 && u <= 0xDFFF) {
        const int32_t low = Escape16(data.substr(i + 6));
        if (u <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
          out.append(data.substr(i, 12));
          i += 12;
        } else {
          out += "\\ufffd";
          i += 6;
        }
      } else {
        // Any other escape: the backslash and the next byte as they are.
        out.append(data.substr(i, 2));
        i += 2;
      }
    } else if (static_cast<unsigned char>(c) < 0x80) {
      out += c;
      ++i;
    } else {
      size_t width = 1;
      if (text::DecodeRune(data.substr(i), width) < 0) {
        out += "\xEF\xBF\xBD";
      } else {
        out.append(data.substr(i, width));
      }
      i += width;
    }
  }
  return out;
}

}  // namespace

FileStatus ReadConfigFile(const std::string& path, std::string& data, Error& err) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = Error("open " + path + ": " + text::ErrnoText(errno));
    return FileStatus::kOpenFailed;
  }
  data.clear();
  char buf[65536];
  FileStatus status = FileStatus::kRead;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      status = FileStatus::kReadFailed;
      break;
    }
    if (n == 0) break;
    if (data.size() + static_cast<size_t>(n) > kMaxConfigFileSize) {
      err = Error("configuration file " + path + ": larger than " + std::to_string(kMaxConfigFileSize) + " bytes");
      status = FileStatus::kTooLarge;
      break;
    }
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return status;
}

Error DecodeConfigObject(const std::string& path, std::string_view data,
                         std::map<std::string, std::string>& members) {
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(ReplaceInvalidInStrings(data));
  simdjson::dom::element root;
  if (const auto code = parser.parse(padded).get(root)) {
    return Error("configuration file " + path + ": " + simdjson::error_message(code));
  }
  simdjson::dom::object object;
  if (root.get_object().get(object)) return Error("configuration file " + path + ": not a JSON object");
  for (const simdjson::dom::key_value_pair kv : object) {
    std::string text;
    AppendText(text, kv.value);
    members[std::string(kv.key)] = std::move(text);
  }
  return Error();
}

}  // namespace lk::config
