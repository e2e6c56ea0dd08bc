// The default credential chain, first source that has a complete key pair
// wins:
//   1. AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY (and AWS_SESSION_TOKEN);
//   2. the profile's aws_access_key_id, aws_secret_access_key (and
//      aws_session_token) in the credentials file, then in the config file;
//   3. the container endpoint: http://169.254.170.2 +
//      AWS_CONTAINER_CREDENTIALS_RELATIVE_URI, or
//      AWS_CONTAINER_CREDENTIALS_FULL_URI (https, or http to a loopback
//      address or the container agent's), with
//      AWS_CONTAINER_AUTHORIZATION_TOKEN as Authorization when set;
//   4. EC2 instance metadata with IMDSv2 (AWS_EC2_METADATA_SERVICE_ENDPOINT,
//      default http://169.254.169.254), unless AWS_EC2_METADATA_DISABLED is
//      "true".
// Credentials are read once; they are not refreshed when they expire.
//
// Thread-safe as the Environment's seams are. Error texts never carry a
// secret, a token, the access key id or a credentials URL.
#pragma once

#include <optional>
#include <string>

#include "aws/environment.h"
#include "aws/shared_config.h"
#include "aws/sigv4.h"
#include "core/error.h"

namespace lk::aws {

struct ResolvedCredentials {
  Credentials creds;
  // "environment", "credentials file", "config file", "container",
  // "instance metadata".
  std::string source;
};

// Walks the chain. Leaves `out` empty when no source has credentials: a
// metadata endpoint that does not answer its token request, or has no role,
// counts as none. A container endpoint that is configured but fails, and
// instance metadata that fails after giving a token, are errors.
Error ResolveCredentials(const Environment& env, const SharedConfig& shared,
                         std::optional<ResolvedCredentials>& out);

}  // namespace lk::aws
