// A bundle option: its value selects one of several named sets of option
// settings. A setting is "name=value" (split at the first "=") or a bare
// name, which means "name=true". Used by the registry only.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "config/value.h"

namespace lk::config {

// Set name -> settings.
using BundleSets = std::map<std::string, std::vector<std::string>>;

class Bundle final : public Value {
 public:
  explicit Bundle(BundleSets sets) : sets_(std::move(sets)) {}

  // Selects a set by name; an unknown name is refused.
  Error Set(std::string_view text) override;
  std::string String() const override { return selected_; }

  bool Has(const std::string& name) const { return sets_.count(name) != 0; }
  const std::string& selected() const { return selected_; }
  // Option name -> value text of the selected set; empty when none is selected.
  std::map<std::string, std::string> get() const;

 private:
  BundleSets sets_;
  std::string selected_;
};

}  // namespace lk::config
