/*
 * Gives tests temporary directories, whole-file reads and writes, unix socket connections and
 * environment changes that are undone again. TempDir and ScopedEnv clean up in their destructors,
 * so each must outlive whatever still uses its directory or variables.
 */
#include "support/testsupport.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace lk::testing {

std::filesystem::path FixturesDir() {
  // Tests run with the project root as working directory.
  std::filesystem::path p = std::filesystem::current_path().parent_path() / "shared" / "fixtures";
  if (const char* env = std::getenv("LK_FIXTURES_DIR")) p = env;
  std::error_code ec;
  return std::filesystem::is_directory(p, ec) ? p : std::filesystem::path();
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "lk-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, which is why it gets a writable string that is
  // then kept as the path.
  if (!mkdtemp(tmpl.data())) std::abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::filesystem::path& p, const std::string& content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << content;
}

int DialUnix(const std::string& path) {
  sockaddr_un addr{};
  // A path that exactly fills sun_path is refused too, as the zeroed address must keep one byte as
  // terminator.
  if (path.size() >= sizeof addr.sun_path) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

namespace {
void PutEnv(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}
}  // namespace

void ScopedEnv::Set(const std::string& name, const std::optional<std::string>& value) {
  // Only the first Set of a name saves the old value. After setting it to 1 and then 2, the
  // destructor restores what was there before the 1, or unsets the name if nothing was.
  if (!saved_.count(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  PutEnv(name, value);
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) PutEnv(name, value);
}

}  // namespace lk::testing
