// A request to an AWS service endpoint (SSM, STS): the POST to sign and its
// sending. Pure functions besides the transport's own work; thread-safe as
// the transport is.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "aws/sigv4.h"
#include "core/clock.h"
#include "core/error.h"
#include "xnet/transport.h"
#include "xnet/url.h"

namespace lk::aws {

// A POST of `body` to the endpoint's path (or "/") and query, with Host
// (sent as signed, not left to the transport) and then `fields`.
SigningRequest PostRequest(const xnet::URL& endpoint, std::vector<std::pair<std::string, std::string>> fields,
                           std::string body);

// Sends `sr` (signed or not) to `endpoint` within `timeout`, taking at most
// `maxBytes` of the answer. Errors are the transport's.
Error Send(xnet::RoundTripper& transport, const xnet::URL& endpoint, const SigningRequest& sr, Duration timeout,
           size_t maxBytes, xnet::Response& resp);

}  // namespace lk::aws
