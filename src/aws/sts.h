// STS, the security token service, over its query protocol: a form POST of
// Action, Version "2011-06-15" and the action's parameters, answered in
// XML. AssumeRoleWithWebIdentity is sent unsigned; AssumeRole is signed
// with the source credentials (service "sts"). Both go to the endpoint
// ServiceEndpoint(env, "sts", region) names, through env.Service, within
// env.RequestTimeout.
//
// Thread-safe as the Environment's seams are. Error texts never hold a
// token, a key or the form sent.
#pragma once

#include <string>
#include <string_view>

#include "aws/environment.h"
#include "aws/sigv4.h"
#include "core/error.h"
#include "xnet/transport.h"

namespace lk::aws {

// The longest answer taken.
inline constexpr size_t kMaxStsReplyBytes = 64 << 10;

struct RoleSession {
  std::string roleArn;
  std::string sessionName;      // empty: the clock's Unix time in nanoseconds
  std::string externalId;       // AssumeRole only; empty: none
  std::string durationSeconds;  // empty: the service's default
};

// The role's temporary credentials for the web identity `token` (an OIDC
// token, such as a Kubernetes service-account token).
Error AssumeRoleWithWebIdentity(const Environment& env, std::string_view region, const RoleSession& role,
                                const std::string& token, Credentials& out);

// The role's temporary credentials, asked for with `source`'s.
Error AssumeRole(const Environment& env, std::string_view region, const RoleSession& role,
                 const Credentials& source, Credentials& out);

// The Credentials element of a 200 answer (AccessKeyId, SecretAccessKey,
// SessionToken); the error names what is missing, never what is there.
Error DecodeStsCredentials(std::string_view xml, Credentials& out);

// "403 Forbidden: AccessDenied: <Message>": the status, then the Error's
// Code and Message when the answer has them.
std::string StsStatusText(const xnet::Response& resp);

}  // namespace lk::aws
