/*
 * Cleans, joins and rewrites slash-separated paths as plain text, without touching the file
 * system. The replacement functions go through JoinPath, which in turn ends in CleanPath, so a
 * changed path comes out normalized.
 */
#include "agents/metricagent/paths.h"

namespace lk::metricagent {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  // The views point into `path`; their text is copied only when `out` is built.
  std::vector<std::string_view> elems;
  size_t dotdots = 0;  // leading ".." elements of a relative path, kept
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view e = path.substr(start, end - start);
    start = end + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      // Kept ".." elements cannot be popped: "../../a/../b" keeps two, pushes and pops "a", and
      // gives "../../b". For "/../a" there is nothing to pop, and the root drops the "..".
      if (elems.size() > dotdots) {
        elems.pop_back();
      } else if (!rooted) {
        elems.push_back(e);
        ++dotdots;
      }
      continue;
    }
    elems.push_back(e);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < elems.size(); ++i) {
    if (i) out += '/';
    out += elems[i];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::initializer_list<std::string_view> elems) {
  std::string joined;
  bool any = false;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (any) joined += '/';
    joined += e;
    any = true;
  }
  return any ? CleanPath(joined) : std::string();
}

std::string ReplacePathPart(std::string_view path, std::string_view part, std::string_view replacement) {
  const size_t at = part.empty() ? std::string_view::npos : path.find(part);
  if (at == std::string_view::npos) return std::string(path);
  // Separators are added on both sides, so "a{X}b" with "c" gives "a/c/b".
  return JoinPath({path.substr(0, at), replacement, path.substr(at + part.size())});
}

std::vector<std::string> ReplacePathPartSlice(const std::vector<std::string>& paths, std::string_view part,
                                              std::string_view replacement) {
  std::vector<std::string> out;
  out.reserve(paths.size());
  for (const std::string& p : paths) out.push_back(ReplacePathPart(p, part, replacement));
  return out;
}

}  // namespace lk::metricagent
