// The profile bytes of a recorded upload: the request body is a JSON string
// holding them in base64.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace lk::prof::testing {

inline std::string DecodeBase64(std::string_view in) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+') {
      v = 62;
    } else if (c == '/') {
      v = 63;
    } else {
      break;  // padding
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  return out;
}

// The bytes of a body `"<base64>"`; "<not a JSON string>" otherwise.
inline std::string ProfileBytes(const std::string& body) {
  simdjson::dom::parser parser;
  std::string_view s;
  if (parser.parse(body).get(s)) return "<not a JSON string>";
  return DecodeBase64(s);
}

}  // namespace lk::prof::testing
