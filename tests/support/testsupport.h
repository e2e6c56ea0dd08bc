// Shared helpers of the test suites.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace lk::testing {

// The shared real-world fixtures folder (../shared/fixtures from the project
// root), or an empty path when it is absent. Tests that need it call
// GTEST_SKIP() with a message when this is empty.
std::filesystem::path FixturesDir();

// A fresh directory below the system's temporary directory, removed with
// everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A stream socket connected to the unix-domain socket at `path`; -1 when
// the connect fails (nothing listens there yet).
int DialUnix(const std::string& path);

// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& p);
// Writes (replaces) a whole file.
void WriteFile(const std::filesystem::path& p, const std::string& content);

// Sets environment variables for one test and puts the old values back when
// it goes away. Not thread-safe: the environment is the process's.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  // Sets `name` to `value`, or unsets it when none.
  void Set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace lk::testing
