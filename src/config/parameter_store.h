// The parameter store seam. The AWS SSM client implements ParameterStore and
// is installed as a ParameterStoreFactory on the registry; readParameterStore
// turns the parameters below a list of path prefixes into option values.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace lk::config {

struct Parameter {
  std::string Name;   // the full path; empty when the reply had none
  std::string Value;  // the (decrypted) value; empty when the reply had none
};

struct ParameterPage {
  std::vector<Parameter> Parameters;
  std::string NextToken;  // empty on the last page
};

class ParameterStore {
 public:
  virtual ~ParameterStore() = default;
  // One page of the parameters directly below `path` (not recursive), secure
  // values decrypted. `next_token` is empty for the first page. On success
  // `page` holds the reply; left empty it stands for an empty reply.
  // Called from the thread that parses the options.
  virtual Error GetParametersByPath(const std::string& path, const std::string& next_token,
                                    std::optional<ParameterPage>& page) = 0;
};

// Creates the store client with the default credential and region chain.
// An error in creating its configuration is returned; leaving `store` empty
// means that no client could be made.
using ParameterStoreFactory = std::function<Error(std::unique_ptr<ParameterStore>& store)>;

// Reads the option values below the comma-separated `prefixes` into
// `values`: each prefix gets a trailing "/", its parameters are fetched page
// by page, and a parameter's name less the prefix is the option name. The
// first prefix that holds a name wins. Stops at the first request error,
// returning it with the values read so far; an empty reply is
// "unexpected EOF". Empty `prefixes` read nothing.
Error readParameterStore(ParameterStore& store, std::string_view prefixes,
                         std::map<std::string, std::string>& values);

}  // namespace lk::config
