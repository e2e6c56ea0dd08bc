// Binding texts: the addresses a database process listens on, as a
// comma-separated host:port list, optionally inside a namespace written
// "ns@(list)".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lk::ps {

struct Bindings {
  std::vector<std::string> bind;  // normalised: "10.0.0.1:80", "[::1]:9200"
  std::string ns;                 // the namespace; empty when none
};

// Parses `text`: without "@" the whole text is the list; otherwise it must
// be "ns@(list)" with a non-empty namespace. Each item is normalised with
// xnet::GetBindStr, or with `resolve` replaced by every address that
// xnet::GetOrResolveBindStr finds (the list then sorted). An item that
// yields nothing, a malformed namespace or an empty list gives nullopt.
std::optional<Bindings> ParseBindings(std::string_view text, bool resolve);

}  // namespace lk::ps
