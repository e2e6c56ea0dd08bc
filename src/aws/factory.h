// The parameter store factory that the option registry calls when a
// parameter store prefix is configured. It finds the region and then the
// credentials (resolved once, here, not on the first request); without
// either it makes no client (saying why at DEBUG only), which the registry
// reports as "failed to create ssm client". The region comes first, so a
// host without one never waits for the metadata endpoints. An endpoint URL
// that does not parse and a failing container or instance-metadata source
// are errors.
#pragma once

#include "aws/environment.h"
#include "config/parameter_store.h"

namespace lk::aws {

// Reads the process's environment, files and network (ProcessEnvironment),
// built when the registry calls the factory.
config::ParameterStoreFactory SsmParameterStoreFactory();
// The same over the given seams.
config::ParameterStoreFactory SsmParameterStoreFactory(Environment env);

}  // namespace lk::aws
