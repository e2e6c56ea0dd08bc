/*
 * Builds the POST that is to be signed and later sends it. Send takes path, headers and body from
 * the signed request but host and query from `endpoint`, so it must get the same endpoint as
 * PostRequest, or the signature no longer matches what is sent.
 */
#include "aws/service.h"

namespace lk::aws {

SigningRequest PostRequest(const xnet::URL& endpoint, std::vector<std::pair<std::string, std::string>> fields,
                           std::string body) {
  SigningRequest sr;
  sr.method = "POST";
  sr.path = endpoint.path.empty() ? "/" : endpoint.path;
  sr.query = endpoint.rawQuery;
  sr.headers.emplace_back("Host", endpoint.host);
  for (auto& f : fields) sr.headers.push_back(std::move(f));
  sr.body = std::move(body);
  return sr;
}

Error Send(xnet::RoundTripper& transport, const xnet::URL& endpoint, const SigningRequest& sr, Duration timeout,
           size_t maxBytes, xnet::Response& resp) {
  xnet::URL u = endpoint;
  u.path = sr.path;
  u.fragment.clear();
  xnet::Request req;
  req.method = sr.method;
  req.url = u.String();
  for (const auto& [name, value] : sr.headers) req.header.Add(name, value);
  // Only a pointer is passed, so `sr` must outlive the round trip.
  req.body = &sr.body;
  req.timeout = timeout;
  req.maxBodyBytes = maxBytes;
  return transport.RoundTrip(Context{}, req, resp);
}

}  // namespace lk::aws
