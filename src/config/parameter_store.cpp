/*
 * Collects option values from a ParameterStore, prefix by prefix and page by page, into one map
 * that the caller applies afterwards.
 */
#include "config/parameter_store.h"

#include "core/text.h"

namespace lk::config {

Error readParameterStore(ParameterStore& store, std::string_view prefixes,
                         std::map<std::string, std::string>& values) {
  if (prefixes.empty()) return Error();
  for (std::string prefix : text::Split(prefixes, ",")) {
    if (prefix.empty() || prefix.back() != '/') prefix += '/';

    std::string token;
    for (;;) {
      std::optional<ParameterPage> page;
      if (Error err = store.GetParametersByPath(prefix, token, page)) return err;
      if (!page) return Error("unexpected EOF");
      for (const Parameter& p : page->Parameters) {
        // A name no longer than the prefix would leave no option name; this also drops replies
        // without a name.
        if (p.Name.size() <= prefix.size()) continue;
        // With prefix "/app" extended to "/app/", the name "/app/port" gives the key "port".
        std::string key = p.Name.starts_with(prefix) ? p.Name.substr(prefix.size()) : p.Name;
        values.emplace(std::move(key), p.Value);  // keeps an earlier prefix's value
      }
      // A token that repeats would page forever.
      if (page->NextToken.empty() || page->NextToken == token) break;
      token = page->NextToken;
    }
  }
  return Error();
}

}  // namespace lk::config
