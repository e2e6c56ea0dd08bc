#include "aws/factory.h"

#include "aws/credentials.h"
#include "aws/shared_config.h"
#include "aws/ssm.h"
#include "core/text.h"
#include "log/log.h"

namespace lk::aws {
namespace {

Error NewStore(const Environment& env, std::unique_ptr<config::ParameterStore>& store) {
  store.reset();
  const SharedConfig shared = LoadSharedConfig(env);
  SsmSettings s;
  s.region = ResolveRegion(env, shared);
  if (s.region.empty()) {
    log::Debugf("aws: no region for the parameter store (AWS_REGION, AWS_DEFAULT_REGION or the profile {})",
               text::Quote(shared.profile));
    return Error();
  }
  const std::string endpoint = SsmEndpoint(env, s.region);
  if (Error err = xnet::ParseURL(endpoint, s.endpoint)) return Error::Wrap("ssm endpoint", err);
  if ((s.endpoint.scheme != "http" && s.endpoint.scheme != "https") || s.endpoint.host.empty()) {
    return Error("ssm endpoint " + text::Quote(endpoint) + " is not an http or https URL");
  }

  std::optional<ResolvedCredentials> creds;
  if (Error err = ResolveCredentials(env, shared, creds)) return err;
  if (!creds) {
    log::Debugf("aws: no credentials for the parameter store (environment, profile {}, container, instance metadata)",
               text::Quote(shared.profile));
    return Error();
  }
  log::Debugf("aws: parameter store at {} in {} with credentials from the {}", endpoint, s.region, creds->source);
  s.creds = std::move(creds->creds);
  s.transport = env.Service;
  s.clock = env.clock;
  s.timeout = env.RequestTimeout;
  store = std::make_unique<SsmClient>(std::move(s));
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
