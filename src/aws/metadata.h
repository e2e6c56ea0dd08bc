// The two credential sources behind local HTTP endpoints:
//   the container endpoint: http://169.254.170.2 +
//     AWS_CONTAINER_CREDENTIALS_RELATIVE_URI, or
//     AWS_CONTAINER_CREDENTIALS_FULL_URI (https, or http to a loopback
//     address or the container agents'), with the Authorization token read
//     from AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE when set, else taken from
//     AWS_CONTAINER_AUTHORIZATION_TOKEN;
//   EC2 instance metadata with IMDSv2 (AWS_EC2_METADATA_SERVICE_ENDPOINT,
//     default http://169.254.169.254), unless AWS_EC2_METADATA_DISABLED is
//     "true".
// Each leaves `out` empty and says in `why` when it has nothing; a
// configured container endpoint that fails, and instance metadata that
// fails after giving a token, are errors.
//
// Thread-safe as the Environment's seams are. Error texts and `why` never
// carry a token, a key or a credentials URL.
#pragma once

#include <optional>
#include <string>

#include "aws/environment.h"
#include "aws/sigv4.h"
#include "core/error.h"

namespace lk::aws {

Error ContainerCredentials(const Environment& env, std::optional<Credentials>& out, std::string& why);
Error InstanceMetadataCredentials(const Environment& env, std::optional<Credentials>& out, std::string& why);

}  // namespace lk::aws
