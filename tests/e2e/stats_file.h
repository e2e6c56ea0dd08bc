// The recorded node answer the end-to-end tests serve.
#pragma once

#include <filesystem>
#include <string>

#include "support/testsupport.h"

namespace lk::e2e {

// A real node's answer (7.13.1) when the shared fixtures are there, else the
// project's own; relative to the project folder, the tests' working folder.
inline std::string StatsFile() {
  const auto shared = testing::FixturesDir();
  if (!shared.empty() && std::filesystem::exists(shared / "es-nodestats" / "7.13.1.json")) {
    return (shared / "es-nodestats" / "7.13.1.json").string();
  }
  return "tests/es_metrics/data/nodestats-7.17.json";
}

}  // namespace lk::e2e
