/*
 * Builds an Environment that reaches the real process: its variables, files, shell, network and
 * clock.
 */
#include "aws/environment.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "aws/process.h"

namespace lk::aws {

Environment ProcessEnvironment() {
  Environment env;
  env.Getenv = [](const std::string& name) {
    const char* v = std::getenv(name.c_str());
    // An unset variable and an empty one look the same to callers.
    return v ? std::string(v) : std::string();
  };
  env.ReadFile = [](const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return false;
    // Assigned only after the read succeeded, so a failure leaves the caller's string unchanged.
    content = ss.str();
    return true;
  };
  env.Run = RunShell;
  env.Metadata = std::make_shared<xnet::Transport>(xnet::Transport::Settings{});
  xnet::Transport::Settings service;
  // Only the service transport takes its route from the environment; the metadata one keeps the
  // default settings.
  service.route.kind = xnet::Route::Kind::kEnvironment;
  env.Service = std::make_shared<xnet::Transport>(std::move(service));
  env.clock = &RealClock();
  return env;
}

}  // namespace lk::aws
