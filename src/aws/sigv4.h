// AWS Signature Version 4 for requests signed in the Authorization header
// (HMAC-SHA256). Sign adds X-Amz-Date, X-Amz-Security-Token (when the
// credentials carry a session token) and Authorization to a request; Compute
// signs a request as it stands, which is also how a server checks one.
//
// Pure functions; thread-safe. The secret key and the signing key derived
// from it never appear in any returned text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/clock.h"

namespace lk::aws {

struct Credentials {
  std::string AccessKeyId;
  std::string SecretAccessKey;
  std::string SessionToken;  // empty for long-term keys
};

struct SigningRequest {
  std::string method;  // "GET", "POST", ...
  // The path, not escaped ("/example space/"); it is normalised (empty and
  // "." segments dropped, ".." resolved) and escaped for signing.
  std::string path = "/";
  // The query without "?": name=value pairs joined by "&", names and values
  // not escaped.
  std::string query;
  // Every field to sign, in order, Host included; repeated names are signed
  // as one field with the values joined by ",".
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct Signature {
  std::string canonicalRequest;
  std::string stringToSign;
  std::string authorization;  // the Authorization field's value
};

// "20150830T123600Z": the X-Amz-Date form of `t` (UTC).
std::string AmzDate(TimePoint t);

// Signs `req` with its fields as given; the time is the X-Amz-Date field's
// value `amzDate`, which must be among the fields.
Signature Compute(const Credentials& creds, std::string_view region, std::string_view service,
                  std::string_view amzDate, const SigningRequest& req);

// Adds X-Amz-Date (from `now`), X-Amz-Security-Token when a session token is
// present, then the Authorization field, to `req.headers`.
Signature Sign(const Credentials& creds, std::string_view region, std::string_view service, TimePoint now,
               SigningRequest& req);

// The stages of Compute, each taking the previous one's text.
// The canonical request; `signedHeaders` gets its list of signed fields.
std::string CanonicalRequest(const SigningRequest& req, std::string& signedHeaders);
// "20150830/us-east-1/service/aws4_request"
std::string CredentialScope(std::string_view amzDate, std::string_view region, std::string_view service);
std::string StringToSign(std::string_view amzDate, std::string_view scope, std::string_view canonicalRequest);
// The hex signature of `stringToSign` under the key derived from the secret.
std::string SignatureHex(const Credentials& creds, std::string_view amzDate, std::string_view region,
                         std::string_view service, std::string_view stringToSign);

// Hex SHA-256 of `data` (the payload hash of the canonical request).
std::string Sha256Hex(std::string_view data);

}  // namespace lk::aws
