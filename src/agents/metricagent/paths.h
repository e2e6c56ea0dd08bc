// Slash-separated path helpers for option values that name files.
// Pure functions; thread-safe.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace lk::metricagent {

// The shortest path equal to `path` by pure text processing: repeated "/"
// collapse, "." elements go, ".." removes the element before it (and is
// dropped right after the root), a trailing "/" goes. The empty path gives
// ".". The backslash is an ordinary character.
std::string CleanPath(std::string_view path);

// Joins the non-empty elements with "/" and cleans the result; "" when every
// element is empty.
std::string JoinPath(std::initializer_list<std::string_view> elems);

// Replaces the first occurrence of `part` in `path` by `replacement` and
// joins the text before it, the replacement and the text after it as
// JoinPath does. `path` comes back unchanged when `part` is empty or absent.
// ReplacePathPart("{RUNDIR}/lk-aggregator/ipc.gob", "{RUNDIR}", "/var/run/x")
// gives "/var/run/x/lk-aggregator/ipc.gob".
std::string ReplacePathPart(std::string_view path, std::string_view part, std::string_view replacement);

// ReplacePathPart on every item.
std::vector<std::string> ReplacePathPartSlice(const std::vector<std::string>& paths, std::string_view part,
                                              std::string_view replacement);

}  // namespace lk::metricagent
