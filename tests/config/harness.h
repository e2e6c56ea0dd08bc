// A registry wired to test seams: a fixed environment, captured standard
// output and error, and a recorded exit status instead of ending the process.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/config.h"

namespace lk::config::testing {

struct Harness {
  Harness() {
    cfg.Name = "agent";
    cfg.Version = "1.2.3";
    cfg.Synopsis = "A test agent.";
    cfg.BuildVersion = "# Built now";
    cfg.EnvPrefix = "LK";
    cfg.Environ = [this] { return env; };
    cfg.Stdout = [this](std::string_view s) { out += s; };
    cfg.Stderr = [this](std::string_view s) { err += s; };
    cfg.Exit = [this](int status) { exit_status = status; };
  }

  Config cfg;
  std::vector<std::string> env;
  std::string out;
  std::string err;
  int exit_status = -1;  // -1: Exit was not called
};

// A parameter store serving fixed pages and recording every request.
struct FakeStore : ParameterStore {
  // path -> request token -> reply (an empty optional is an empty reply).
  // A path or token without an entry gets an empty page.
  std::map<std::string, std::map<std::string, std::optional<ParameterPage>>> pages;
  std::map<std::string, Error> errors;  // path -> request error
  std::vector<std::pair<std::string, std::string>> calls;  // (path, token)

  Error GetParametersByPath(const std::string& path, const std::string& token,
                            std::optional<ParameterPage>& page) override {
    calls.emplace_back(path, token);
    if (const auto e = errors.find(path); e != errors.end()) return e->second;
    page = ParameterPage{};
    if (const auto p = pages.find(path); p != pages.end()) {
      if (const auto t = p->second.find(token); t != p->second.end()) page = t->second;
    }
    return Error();
  }
};

// A factory handing out a client that forwards to `store`.
inline ParameterStoreFactory FactoryFor(FakeStore& store) {
  struct Forward : ParameterStore {
    explicit Forward(FakeStore& s) : s(s) {}
    Error GetParametersByPath(const std::string& path, const std::string& token,
                              std::optional<ParameterPage>& page) override {
      return s.GetParametersByPath(path, token, page);
    }
    FakeStore& s;
  };
  return [&store](std::unique_ptr<ParameterStore>& out) {
    out = std::make_unique<Forward>(store);
    return Error();
  };
}

}  // namespace lk::config::testing
