// An Environment for tests: variables and files from maps, commands run by
// RunShell, the transports and the clock left for the test to set.
#pragma once

#include <map>
#include <string>

#include "aws/environment.h"
#include "aws/process.h"

namespace lk::aws::testing {

inline Environment FakeEnvironment(std::map<std::string, std::string> vars,
                                   std::map<std::string, std::string> files = {}) {
  Environment env;
  env.Getenv = [vars = std::move(vars)](const std::string& name) {
    const auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
  env.ReadFile = [files = std::move(files)](const std::string& path, std::string& content) {
    const auto it = files.find(path);
    if (it == files.end()) return false;
    content = it->second;
    return true;
  };
  env.Run = RunShell;
  return env;
}

}  // namespace lk::aws::testing
