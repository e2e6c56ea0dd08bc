/*
 * Cleans tags in one pass and merges them through an ordered map, which gives both the single tag
 * per key and the ascending order of the result.
 */
#include <map>
#include <string_view>

#include "agents/tags/tags.h"
#include "core/text.h"

namespace lk::tags {
namespace {

bool allowed(int32_t r) {
  return (r >= '0' && r <= '9') || (r >= 'A' && r <= 'Z') || (r >= 'a' && r <= 'z') || r == '.' || r == ',' ||
         r == ':' || r == '_' || r == '#' || r == '-';
}

// One "_" per character outside the allowed set.
std::string clean(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    size_t width = 1;
    const auto b = static_cast<unsigned char>(s.front());
    // DecodeRune sets width to the bytes used, so a two-byte character gives one "_" and not two.
    const int32_t r = b < 0x80 ? b : text::DecodeRune(s, width);
    out += allowed(r) ? static_cast<char>(r) : '_';
    s.remove_prefix(width);
  }
  return out;
}

}  // namespace

std::vector<apiclient::Tag> cleanupTagNameValue(const std::vector<apiclient::Tag>& tags) {
  std::map<std::string, std::string> byKey;
  for (const apiclient::Tag& t : tags) {
    std::string key = clean(t.Key);
    if (key.empty()) continue;
    std::string value = clean(t.Value);
    auto [it, added] = byKey.try_emplace(std::move(key), value);
    // Keys can become equal only by cleaning: "a b" and "a_b" both end as "a_b". Of the values
    // "10" and "9" the latter stays, as bytes are compared, not numbers.
    if (!added && value > it->second) it->second = std::move(value);
  }
  std::vector<apiclient::Tag> out;
  out.reserve(byKey.size());
  for (auto& [key, value] : byKey) out.push_back({key, std::move(value)});
  return out;
}

}  // namespace lk::tags
