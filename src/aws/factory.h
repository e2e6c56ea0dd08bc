// The parameter store factory that the option registry calls when it reads
// the store. It finds the region and then the credentials (resolved once,
// here, not on the first request). Every failure is an error that starts
// with "failed to create ssm client: " and says why: no region (and where
// it was looked for), no credentials (and the sources tried), an endpoint
// URL that does not parse, or a configured credential source that fails.
// The region comes first, so a host without one never waits for the
// metadata endpoints.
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
