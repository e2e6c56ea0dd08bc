// Reading the shared real-world fixtures in benchmarks.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace lk::bench {

// The file at `relative` below ../shared/fixtures (from the project root) or
// $LK_FIXTURES_DIR; empty when it cannot be read.
inline std::string ReadFixture(const std::filesystem::path& relative) {
  std::filesystem::path dir =
      std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "shared" / "fixtures";
  if (const char* env = std::getenv("LK_FIXTURES_DIR")) dir = env;
  std::ifstream in(dir / relative, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace lk::bench
