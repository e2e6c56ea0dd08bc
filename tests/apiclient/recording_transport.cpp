/*
 * Stands in for the network below the client: RoundTrip records each request, unpacks its body,
 * and fills the response from a canned reply chosen by path suffix. Requests and replies share one
 * mutex, so tests can set replies and read records while other threads send.
 */
#include "apiclient/recording_transport.h"

#include <gtest/gtest.h>

#include "apiclient/gzip.h"
#include "xnet/header.h"
#include "xnet/url.h"

namespace lk::apiclient::testing {

std::string StatusText(int code) {
  const std::string reason(xnet::StatusText(code));
  const std::string c = std::to_string(code);
  // Without a known reason the code is repeated: if 799 has none, the text is "799 status code
  // 799".
  return reason.empty() ? c + " status code " + c : c + " " + reason;
}

std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : header) {
    if (xnet::EqualFold(k, name)) return v;
  }
  return "";
}

void RecordingTransport::SetReply(const std::string& pathSuffix, CannedReply reply) {
  std::lock_guard<std::mutex> lk(mu_);
  replies_[pathSuffix] = std::move(reply);
}

void RecordingTransport::SetDefaultReply(CannedReply reply) {
  std::lock_guard<std::mutex> lk(mu_);
  default_ = std::move(reply);
}

void RecordingTransport::ClearReplies() {
  std::lock_guard<std::mutex> lk(mu_);
  replies_.clear();
  default_ = CannedReply{};
}

std::vector<RecordedRequest> RecordingTransport::Requests() const {
  std::lock_guard<std::mutex> lk(mu_);
  return requests_;
}

std::vector<RecordedRequest> RecordingTransport::ToPath(const std::string& suffix) const {
  std::vector<RecordedRequest> out;
  // Works on the copy that Requests returns; holding the mutex here as well would deadlock, since
  // it isn't recursive.
  for (const RecordedRequest& r : Requests()) {
    if (r.path.ends_with(suffix)) out.push_back(r);
  }
  return out;
}

size_t RecordingTransport::Count() const {
  std::lock_guard<std::mutex> lk(mu_);
  return requests_.size();
}

RecordedRequest RecordingTransport::Last() const {
  std::lock_guard<std::mutex> lk(mu_);
  if (requests_.empty()) {
    // Marks the test as failed but lets it run on, so an empty record is returned instead of
    // reading back() of an empty vector.
    ADD_FAILURE() << "no request was sent";
    return {};
  }
  return requests_.back();
}

void RecordingTransport::ClearRequests() {
  std::lock_guard<std::mutex> lk(mu_);
  requests_.clear();
}

Error RecordingTransport::RoundTrip(const Context& ctx, const xnet::Request& req, xnet::Response& resp) {
  RecordedRequest r;
  r.method = req.method;
  r.url = req.url;
  const size_t scheme = req.url.find("://");
  const size_t pathStart = req.url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  std::string rest = pathStart == std::string::npos ? "/" : req.url.substr(pathStart);
  const size_t q = rest.find('?');
  if (q != std::string::npos) {
    r.query = rest.substr(q + 1);
    rest.resize(q);
  }
  r.path = rest;
  r.header = req.header.Fields();
  r.acceptEncoding = req.acceptEncoding;
  r.timeout = req.timeout;
  r.maxBodyBytes = req.maxBodyBytes;
  r.followRedirects = req.followRedirects;
  if (req.body != nullptr) {
    r.hasBody = true;
    r.body = *req.body;
    r.decodedBody = r.body;
    // Relies on r.header being filled above.
    if (::strcasecmp(r.Header("Content-Encoding").c_str(), "gzip") == 0) {
      // A failure is kept in the record for the test to inspect; the exchange itself goes on.
      r.gunzipError = Gunzip(r.body, r.decodedBody);
    }
  }

  CannedReply reply;
  {
    std::lock_guard<std::mutex> lk(mu_);
    // Recorded before the error checks below, so requests that fail or are cancelled count too.
    requests_.push_back(r);
    reply = default_;
    size_t best = 0;
    for (const auto& [suffix, candidate] : replies_) {
      // The longest matching suffix wins, and ">=" lets an empty suffix replace the default.
      if (r.path.ends_with(suffix) && suffix.size() >= best) {
        best = suffix.size();
        reply = candidate;
      }
    }
  }
  // A canned error comes before the context's own, and both return with resp untouched.
  if (reply.error) return reply.error;
  if (Error err = ctx.Err()) return err;
  resp.StatusCode = reply.status;
  resp.Status = reply.statusText.empty() ? StatusText(reply.status) : reply.statusText;
  resp.Header.Clear();
  for (const auto& [k, v] : reply.header) resp.Header.Add(k, v);
  // A reply may announce a length that differs from its real body.
  resp.ContentLength = reply.contentLength.value_or(static_cast<int64_t>(reply.body.size()));
  // Zero means no limit, and a body of exactly the limit passes. On refusal the status and header
  // are already filled in, but the body isn't.
  if (req.maxBodyBytes > 0 && reply.body.size() > req.maxBodyBytes) {
    return Error(xnet::RequestErrorPrefix(req.method, req.url) + ": reply body exceeds the limit of " + std::to_string(req.maxBodyBytes) +
                 " bytes");
  }
  resp.Body = reply.body;
  return Error();
}

}  // namespace lk::apiclient::testing
