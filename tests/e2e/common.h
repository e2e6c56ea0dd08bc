// Helpers shared by the end-to-end tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/testsupport.h"

namespace lk::e2e {

// The recorded node answer the tests serve: a real node's (7.13.1) when the
// shared fixtures are there, else the project's own; relative to the project
// folder, the tests' working folder.
inline std::string StatsFile() {
  const auto shared = testing::FixturesDir();
  if (!shared.empty() && std::filesystem::exists(shared / "es-nodestats" / "7.13.1.json")) {
    return (shared / "es-nodestats" / "7.13.1.json").string();
  }
  return "tests/es_metrics/data/nodestats-7.17.json";
}

inline bool Contains(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }

// How often `what` occurs in `text`.
inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

// Polls `cond` every 50 ms until it holds (true) or `limit` has passed (false).
template <typename Cond>
bool WaitUntil(Cond cond, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace lk::e2e
