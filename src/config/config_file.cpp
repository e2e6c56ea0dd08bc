/*
 * Loads a configuration file with POSIX calls and turns its JSON members into option texts.
 * ReadConfigFile fills a string and reports the outcome as a FileStatus; after kRead that string
 * can go to DecodeConfigObject, which parses it and renders each member through AppendText.
 * AppendText calls itself for arrays and objects, so a nested value ends up as one flat text. No
 * option is set here; the result is only names and texts.
 */
#include "config/config_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <simdjson.h>

#include "core/json/decode.h"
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
      // Integers pass through double, so digits beyond 2^53 can be rounded: 9007199254740993
      // becomes 9007199254740992 before it is formatted.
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
      // Assigning through operator[] lets a repeated key replace the earlier one, and the map's
      // order sorts the output: {"b":1,"a":2} becomes map[a:2 b:1].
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
    // A signal can interrupt the read before data arrives, so that case is retried; other errors
    // end the loop and leave err untouched.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      status = FileStatus::kReadFailed;
      break;
    }
    if (n == 0) break;
    // Tested before appending, so data never grows past the limit; a file of exactly 4194304 bytes
    // is still accepted.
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
  // The elements refer to memory the parser owns, so it must live until the loop below has copied
  // the names and texts out.
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (Error err = json::Parse(parser, data, root)) return Error("configuration file " + path + ": " + err.text());
  // A null document leaves the members as they are, as it leaves Go's map.
  if (root.is_null()) return Error();
  simdjson::dom::object object;
  if (root.get_object().get(object)) {
    return Error("configuration file " + path + ": " + json::ValueTypeError(root, "map[string]interface {}").text());
  }
  for (const simdjson::dom::key_value_pair kv : object) {
    std::string text;
    AppendText(text, kv.value);
    members[std::string(kv.key)] = std::move(text);
  }
  return Error();
}

}  // namespace lk::config
