// The default credential chain, in the order of Go's AWS SDK; the first
// source that yields credentials wins:
//   1. the environment: AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY (and
//      AWS_SESSION_TOKEN);
//   2. web identity: AWS_WEB_IDENTITY_TOKEN_FILE with AWS_ROLE_ARN (and
//      AWS_ROLE_SESSION_NAME), through STS AssumeRoleWithWebIdentity;
//   3. the profile of the shared files (AWS_PROFILE, default "default"):
//      a. role_arn with source_profile (the source profile's credentials,
//         resolved the same way, or its own keys when it names itself) or
//         credential_source ("Environment", "Ec2InstanceMetadata",
//         "EcsContainer"), through STS AssumeRole (role_session_name,
//         external_id, duration_seconds);
//      b. aws_access_key_id, aws_secret_access_key (and aws_session_token),
//         the credentials file's pair before the config file's;
//      c. web_identity_token_file with role_arn (and role_session_name);
//      d. an SSO profile is an error: not supported;
//      e. credential_process, run through "sh -c" within
//         Environment::ProcessTimeout; its standard output is the JSON
//         {"Version": 1, "AccessKeyId", "SecretAccessKey", "SessionToken"};
//   4. the container endpoint, 5. EC2 instance metadata (metadata.h).
// Credentials are read once; they are not refreshed when they expire.
//
// Thread-safe as the Environment's seams are. Error texts never carry a
// secret, a token, an access key id, a credential_process command or a
// credentials URL.
#pragma once

#include <string>
#include <string_view>

#include "aws/environment.h"
#include "aws/shared_config.h"
#include "aws/sigv4.h"
#include "core/error.h"

namespace lk::aws {

// The code of the error that says no source had credentials.
inline constexpr int kNoCredentials = 1;

struct ResolvedCredentials {
  Credentials creds;
  // Where they came from: "environment", "web identity", `profile "p"
  // (static keys)` and the like, "container", "instance metadata".
  std::string source;
};

// Walks the chain; STS is asked in `region`. A source that is configured
// but fails ends the walk with its error. When no source has credentials,
// the error (code kNoCredentials) reads "no credentials found; tried
// environment (...), web identity (...), ..." with each source's reason.
Error ResolveCredentials(const Environment& env, const SharedConfig& shared, std::string_view region,
                         ResolvedCredentials& out);

// Decodes a credential_process's output; the error never quotes it.
Error DecodeProcessCredentials(std::string_view output, Credentials& out);

}  // namespace lk::aws
