// The credentials-file parser on any file content. The bytes are served as
// a file (an in-memory one, mode 0600, so no warning is logged) and read
// through newCredsContainer as the connection search does. Checks that a
// failure leaves the container empty and that every entry is what a lookup
// of its own host and port finds.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "agents/metricagent/creds.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "creds_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = [] {
    const int f = memfd_create("creds_fuzz", MFD_CLOEXEC);
    if (f < 0 || fchmod(f, 0600) != 0) Fail("memfd_create");
    return f;
  }();
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) Fail("pwrite");

  std::unique_ptr<lk::metricagent::CredsContainer> c;
  const lk::Error err = lk::metricagent::newCredsContainer(path, c);
  if (!c) Fail("no container");
  if (err && c->Len() != 0) Fail("failed parse left entries");
  (void)c->String();
  const auto* impl = dynamic_cast<const lk::metricagent::credsContainer*>(c.get());
  if (!impl) Fail("not a credsContainer");
  const auto& entries = impl->credentials;
  for (const auto& [hp, params] : entries) {
    const auto found = c->GetCredsForHostPort(hp);
    if (!found || *found != params) Fail("an entry is not found under its own host and port");
  }
  return 0;
}
