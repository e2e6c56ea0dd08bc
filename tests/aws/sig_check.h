// The server side of Signature Version 4 for the fakes: computes a
// request's signature again from the request as received, with exactly the
// fields it names as signed, and compares.
#pragma once

#include <string>

#include "aws/sigv4.h"

namespace httplib {
struct Request;
}  // namespace httplib

namespace lk::aws::testing {

// Empty when `req` is signed by `creds` for `region` and `service`, Host and
// X-Amz-Date signed, and X-Amz-Security-Token sent and signed exactly when
// `creds` has a session token; else what is wrong.
std::string CheckSignature(const httplib::Request& req, const Credentials& creds, const std::string& region,
                           const std::string& service);

// The access key id of a signed request's Authorization; empty when unsigned.
std::string SigningKeyId(const httplib::Request& req);

}  // namespace lk::aws::testing
