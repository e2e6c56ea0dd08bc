// The package-wide data of checkin, shared by its source files. Internal.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "agents/checkin/checkin.h"

namespace lk::checkin::detail {

struct Package {
  std::mutex mu;  // guards everything below
  std::map<std::string, apiclient::AgentTaskStatus> tasks;
  apiclient::AgentStatus status;
  std::shared_ptr<apiclient::Client> client;
  std::string agentName;
  Clock* clock = &RealClock();
};

Package& Pkg();

// The package clock (read under the package lock).
Clock& PkgClock();

}  // namespace lk::checkin::detail
