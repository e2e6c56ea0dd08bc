// What the AWS layer reaches of the process, behind seams that tests
// replace: environment variables, files, commands, the network and the
// clock.
//
// An Environment is a plain value; its functions and transports must be
// safe to call from the thread that uses the AWS client.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/clock.h"
#include "core/error.h"
#include "xnet/transport.h"

namespace lk::aws {

struct Environment {
  // The value of an environment variable; empty when it is unset.
  std::function<std::string(const std::string& name)> Getenv;
  // Reads a whole file; false when it cannot be read.
  std::function<bool(const std::string& path, std::string& content)> ReadFile;
  // Runs a shell command and gives its standard output (RunShell's
  // contract, see process.h).
  std::function<Error(const std::string& command, Duration limit, size_t maxOutput, std::string& out)> Run;
  // Carries the requests to the container and instance-metadata endpoints,
  // which are link-local or loopback addresses and never go through a proxy.
  std::shared_ptr<xnet::RoundTripper> Metadata;
  // Carries the requests to the services (SSM, STS).
  std::shared_ptr<xnet::RoundTripper> Service;
  Clock* clock = nullptr;  // signing time and generated session names; not owned
  // Limit of each metadata request, so that start-up off EC2 stays short.
  Duration MetadataTimeout = std::chrono::seconds(1);
  // Limit of each service request, answer included.
  Duration RequestTimeout = std::chrono::seconds(30);
  // Limit of a profile's credential_process.
  Duration ProcessTimeout = std::chrono::minutes(1);
};

// The process's environment and files, RunShell, a direct transport for the
// metadata endpoints, a transport that takes HTTP_PROXY, HTTPS_PROXY and
// NO_PROXY from the environment for the services (system roots, certificate
// checks on), and the real clock.
Environment ProcessEnvironment();

}  // namespace lk::aws
