/*
 * Verifies a request's signature by rebuilding a SigningRequest from what arrived and signing it
 * again with the expected credentials. CheckSignature stops at the first problem and returns its
 * text; an empty result means a match. SigningKeyId reads only the key id, so that a caller with
 * several credentials can choose which to check against.
 */
#include "aws/sig_check.h"

#include <httplib.h>

namespace lk::aws::testing {
namespace {

constexpr char kPrefix[] = "AWS4-HMAC-SHA256 Credential=";

// The value of "Name=value" in the Authorization field, up to the next ",".
std::string AuthPart(const std::string& auth, const std::string& name) {
  const size_t at = auth.find(name + "=");
  if (at == std::string::npos) return "";
  const size_t start = at + name.size() + 1;
  // The last part has no comma after it; find then returns npos, the count becomes huge and substr
  // stops at the end of the string.
  return auth.substr(start, auth.find(',', start) - start);
}

}  // namespace

std::string SigningKeyId(const httplib::Request& req) {
  const std::string auth = req.get_header_value("Authorization");
  if (!auth.starts_with(kPrefix)) return "";
  const std::string scope = AuthPart(auth, "Credential");
  // The key id is the scope's first component, before the first slash.
  return scope.substr(0, scope.find('/'));
}

std::string CheckSignature(const httplib::Request& req, const Credentials& creds, const std::string& region,
                           const std::string& service) {
  const std::string auth = req.get_header_value("Authorization");
  if (!auth.starts_with(kPrefix)) return "no Signature Version 4 Authorization";
  const std::string amzDate = req.get_header_value("X-Amz-Date");
  const std::string scope = AuthPart(auth, "Credential");
  // The day in the scope must be the first eight characters of X-Amz-Date, so the two cannot
  // disagree.
  const std::string want = creds.AccessKeyId + "/" + amzDate.substr(0, 8) + "/" + region + "/" + service +
                           "/aws4_request";
  if (scope != want) return "credential scope " + scope + ", want " + want;

  // The request as received, with exactly the fields it names as signed.
  SigningRequest sr;
  sr.method = req.method;
  sr.path = req.path;
  sr.body = req.body;
  const std::string signedHeaders = AuthPart(auth, "SignedHeaders");
  // For "host;x-amz-date", 15 characters long, start goes 0, 5, 16 and the loop ends. An empty
  // list still makes one pass, with an empty name that is reported as missing.
  for (size_t start = 0; start <= signedHeaders.size();) {
    size_t end = signedHeaders.find(';', start);
    if (end == std::string::npos) end = signedHeaders.size();
    const std::string name = signedHeaders.substr(start, end - start);
    start = end + 1;
    const size_t n = req.get_header_value_count(name.c_str());
    if (n == 0) return "signed field " + name + " is missing";
    // A repeated field adds one entry per value, in the order received, because the signature
    // covers all of them.
    for (size_t i = 0; i < n; ++i) sr.headers.emplace_back(name, req.get_header_value(name.c_str(), i));
  }
  for (const char* needed : {"host", "x-amz-date"}) {
    if (signedHeaders.find(needed) == std::string::npos) return std::string(needed) + " is not signed";
  }
  const std::string token = req.get_header_value("X-Amz-Security-Token");
  const bool tokenSigned = signedHeaders.find("x-amz-security-token") != std::string::npos;
  // The token must equal the expected one and be signed exactly when the credentials have one, so
  // an unexpected token fails as well.
  if (token != creds.SessionToken || tokenSigned != !creds.SessionToken.empty()) {
    return creds.SessionToken.empty() ? "a session token where none belongs" : "session token missing or not signed";
  }
  const Signature sig = Compute(creds, region, service, amzDate, sr);
  // Compares the whole Authorization text, so the order and spacing of its parts must also match
  // what Compute writes.
  if (sig.authorization != auth) return "signature mismatch";
  return "";
}

}  // namespace lk::aws::testing
