/*
 * Splits a binding text into an optional namespace and a list, then normalises or resolves the
 * items one by one; the first bad item rejects the whole text.
 */
#include "agents/ps/bindings.h"

#include <algorithm>

#include "core/text.h"
#include "xnet/address.h"

namespace lk::ps {

std::optional<Bindings> ParseBindings(std::string_view text, bool resolve) {
  Bindings out;
  std::string_view list = text;
  // Any "@" demands the namespace form, so "a@b:80" is refused rather than read as a host.
  if (text.find('@') != std::string_view::npos) {
    const size_t at = text.find("@(");
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    const std::string_view rest = text.substr(at + 2);
    // Exactly one "@(", and a closing parenthesis after at least one character.
    if (rest.find("@(") != std::string_view::npos || rest.size() < 2 || rest.back() != ')') return std::nullopt;
    out.ns = std::string(text.substr(0, at));
    // For "db@(h:1)" the rest is "h:1)", which leaves namespace "db" and list "h:1".
    list = rest.substr(0, rest.size() - 1);
  }
  for (const std::string& piece : text::Split(list, ",")) {
    if (resolve) {
      std::vector<std::string> found = xnet::GetOrResolveBindStr(piece);
      if (found.empty()) return std::nullopt;
      out.bind.insert(out.bind.end(), found.begin(), found.end());
    } else {
      std::string bind = xnet::GetBindStr(piece);
      if (bind.empty()) return std::nullopt;
      out.bind.push_back(std::move(bind));
    }
  }
  // Without resolving, the written order stays.
  if (resolve) std::sort(out.bind.begin(), out.bind.end());
  if (out.bind.empty()) return std::nullopt;
  return out;
}

}  // namespace lk::ps
