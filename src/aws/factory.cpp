/*
 * Assembles an SSM-backed parameter store from an Environment. NewClient reads the shared files,
 * then settles region, endpoint and credentials in that order, and the first failure ends the
 * work. NewStore adds the common error prefix. The two public overloads differ in when the
 * Environment is built: at each call of the factory, or beforehand by the caller and kept in the
 * lambda.
 */
#include "aws/factory.h"

#include "aws/credentials.h"
#include "aws/shared_config.h"
#include "aws/ssm.h"
#include "core/text.h"
#include "log/log.h"

namespace lk::aws {
namespace {

Error NewClient(const Environment& env, std::unique_ptr<config::ParameterStore>& store) {
  const SharedConfig shared = LoadSharedConfig(env);
  SsmSettings s;
  s.region = ResolveRegion(env, shared);
  if (s.region.empty()) {
    return Error("no region: set AWS_REGION, AWS_DEFAULT_REGION or region in the config file's profile " +
                 text::Quote(shared.profile.name));
  }
  const std::string endpoint = ServiceEndpoint(env, "ssm", s.region);
  // An endpoint that does not parse is reported here, before any credential source is asked.
  if (Error err = ParseEndpoint("ssm", endpoint, s.endpoint)) return err;

  ResolvedCredentials creds;
  if (Error err = ResolveCredentials(env, shared, s.region, creds)) return err;
  log::Debugf("aws: parameter store at {} in {} with credentials from the {}", endpoint, s.region, creds.source);
  s.creds = std::move(creds.creds);
  s.transport = env.Service;
  s.clock = env.clock;
  s.timeout = env.RequestTimeout;
  // Set only once everything has succeeded, so after an error the store is still the null that
  // NewStore left.
  store = std::make_unique<SsmClient>(std::move(s));
  return Error();
}

Error NewStore(const Environment& env, std::unique_ptr<config::ParameterStore>& store) {
  store.reset();
  if (Error err = NewClient(env, store)) return Error::Wrap("failed to create ssm client", err);
  return Error();
}

}  // namespace

config::ParameterStoreFactory SsmParameterStoreFactory() {
  return [](std::unique_ptr<config::ParameterStore>& store) { return NewStore(ProcessEnvironment(), store); };
}

config::ParameterStoreFactory SsmParameterStoreFactory(Environment env) {
  return [env = std::move(env)](std::unique_ptr<config::ParameterStore>& store) { return NewStore(env, store); };
}

}  // namespace lk::aws
