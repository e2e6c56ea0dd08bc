// Block comments: collecting their bodies and reading name-value tags.
#include <cstring>

#include "core/digest/bytes.h"
#include "core/digest/scanner.h"

namespace lk::digest::internal {

using namespace bytes;

namespace {

// Lower case letters, digits and "_" stay; every other run of bytes becomes
// one "_", except at the start.
std::string Scrub(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inRun = false;
  for (char c : text) {
    if (Is(c, kWord)) {
      out += Lower(c);
      inRun = false;
    } else {
      // A leading run adds nothing, but a trailing one leaves its "_": " My-Tag! " becomes
      // "my_tag_".
      if (!inRun && !out.empty()) out += '_';
      inRun = true;
    }
  }
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && Is(text.front(), kSpace)) text.remove_prefix(1);
  while (!text.empty() && Is(text.back(), kSpace)) text.remove_suffix(1);
  return text;
}

// Trims the value and takes off matching quotes around it, repeatedly.
std::string_view Unquote(std::string_view value) {
  value = Trim(value);
  // The size test keeps a lone quote from pairing with itself.
  while (value.size() >= 2 && value.front() == value.back() &&
         (value.front() == '"' || value.front() == '\'' || value.front() == '`')) {
    value = Trim(value.substr(1, value.size() - 2));
  }
  return value;
}

void Collect(Context &ctx, std::string_view body) {
  if (!ctx.collectComments || body.empty()) return;
  if (ctx.comments.empty()) ctx.comments = "/* ";
  ctx.comments.append(body);
  if (ctx.comments.back() != ' ') ctx.comments += ' ';
}

}  // namespace

TagDelimiters ParseTagDelimiters(std::string_view text) {
  switch (text.size()) {
    case 0:
      return {{'=', '='}, {' ', ' '}};
    case 1:
      return {{text[0], text[0]}, {' ', ' '}};
    case 4:
      // Separators sit at the even places and splits at the odd ones: "=,: " ends a name at = or :
      // and a value at a comma or space.
      return {{text[0], text[2]}, {text[1], text[3]}};
    default:
      return {{text[0], text[0]}, {text[1], text[1]}};
  }
}

size_t ReadComment(Context &ctx, const char *buf, size_t len, size_t pos) {
  const size_t from = pos + 2;
  const std::string_view rest(buf + from, len - from);
  const size_t close = rest.find("*/");
  if (close == std::string_view::npos) {
    Collect(ctx, rest);
    return len;
  }
  const std::string_view body = rest.substr(0, close);
  Collect(ctx, body);
  // The shortest tag, such as a=1, takes three bytes.
  if (body.size() > 2) ReadTags(ctx, body);
  return from + close + 2;
}

void ReadTags(Context &ctx, std::string_view body) {
  const TagDelimiters &d = ctx.delimiters;
  const auto isSep = [&](char c) { return c == d.sep[0] || c == d.sep[1]; };
  const auto isSplit = [&](char c) { return c == d.split[0] || c == d.split[1]; };
  if (!body.empty() && Is(body.back(), kSpace)) body.remove_suffix(1);
  const size_t end = body.size();
  size_t pos = 0;
  while (pos < end) {
    size_t sep = pos;
    while (sep < end && !isSep(body[sep])) ++sep;
    // Ends the whole reading, not just this tag: in "a=1 =b c=2" the second "=" stands at `pos`,
    // so c is not read.
    if (sep == end || sep == pos) return;
    // The name is found by walking back from the separator, so "see a=1" yields a.
    size_t name = sep;
    while (name > pos && (Is(body[name - 1], kWord) || body[name - 1] == '-' || body[name - 1] == '.')) --name;
    if (name == sep) {
      pos = sep + 1;
      continue;
    }
    const bool bracketed = name > pos && body[name - 1] == '[';
    if (sep + 1 < end && isSep(body[sep + 1])) {
      pos = sep + 2;
      continue;
    }
    size_t valueEnd = sep + 1;
    while (valueEnd < end && !isSplit(body[valueEnd])) ++valueEnd;
    std::string_view value = body.substr(sep + 1, valueEnd - sep - 1);
    pos = valueEnd + 1;
    // The "]" goes only when "[" stood right before the name: "[a=1]" gives 1, while "a=1]" keeps
    // it until Scrub makes it "1_".
    if (bracketed && !value.empty() && value.back() == ']') value.remove_suffix(1);
    if (value.empty()) continue;
    std::string tagName = Scrub(body.substr(name, sep - name));
    if (tagName.empty() || !TagAllowed(tagName)) continue;
    std::string tagValue = Scrub(Unquote(value));
    if (!tagValue.empty()) ctx.tags.push_back(Tag{std::move(tagName), std::move(tagValue)});
  }
}

}  // namespace lk::digest::internal
