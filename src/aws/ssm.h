// The SSM parameter store client: GetParametersByPath over the JSON 1.1
// protocol (POST / with X-Amz-Target "AmazonSSM.GetParametersByPath"),
// signed with Signature Version 4 for the service "ssm".
//
// Thread safety: a client may be used from one thread at a time. Error
// texts and the client's log never carry the credentials or a parameter's
// value.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "aws/sigv4.h"
#include "config/parameter_store.h"
#include "core/clock.h"
#include "core/error.h"
#include "xnet/transport.h"
#include "xnet/url.h"

namespace lk::aws {

// The longest reply taken: a page holds at most 10 parameters.
inline constexpr size_t kMaxReplyBytes = 4 << 20;

struct SsmSettings {
  xnet::URL endpoint;  // http or https, with a host
  std::string region;
  Credentials creds;
  std::shared_ptr<xnet::RoundTripper> transport;
  Clock* clock = nullptr;  // signing time; not owned
  Duration timeout = std::chrono::seconds(30);  // per request, answer included
};

class SsmClient : public config::ParameterStore {
 public:
  explicit SsmClient(SsmSettings settings) : s_(std::move(settings)) {}

  // Errors: the transport's error as it is; an answer other than 200 as
  // "ssm GetParametersByPath: <status>[: <__type>][: <message>]"; a reply
  // that does not decode as "ssm GetParametersByPath: <what is wrong>". An
  // empty (or blank) reply leaves `page` empty.
  Error GetParametersByPath(const std::string& path, const std::string& next_token,
                            std::optional<config::ParameterPage>& page) override;

 private:
  SsmSettings s_;
};

// The request body: {"Path":..,"Recursive":false,"WithDecryption":true} and
// "NextToken" when `next_token` is not empty.
std::string GetParametersByPathBody(const std::string& path, const std::string& next_token);

// Decodes a 200 reply (Parameters[].Name/Value, NextToken); the error names
// what is wrong without quoting the reply.
Error DecodeGetParametersByPath(std::string_view body, config::ParameterPage& page);

}  // namespace lk::aws
