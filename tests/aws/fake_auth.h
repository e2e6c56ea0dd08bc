// FakeAuth: the endpoints that hand out AWS credentials, in process
// (cpp-httplib) on 127.0.0.1 at a free port:
//   STS at "/" (POST, the query protocol's AssumeRoleWithWebIdentity and
//   AssumeRole, answered in XML): a web identity request must come unsigned
//   with Options::webIdentityToken; AssumeRole must be signed (service
//   "sts", Options::region) by one of Options::signers or by credentials
//   this fake issued;
//   the container endpoint at /v1/credentials... and /v2/credentials...,
//   which wants Options::containerToken as Authorization;
//   EC2 instance metadata (IMDSv2) below /latest/, role "role-a".
// Each source hands out its own temporary credentials, Issued(source).
// Requests that fail a check get 400 (STS), 401 (container, metadata).
//
// Thread safety: the server's threads answer; every member may be called
// from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "aws/sigv4.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace lk::aws::testing {

struct AuthCall {
  // "AssumeRoleWithWebIdentity", "AssumeRole", "container", "imds"
  std::string what;
  std::string roleArn, sessionName, externalId;  // STS
  std::string signer;                            // the signing access key id; empty when unsigned
  std::string problem;                           // empty when the request passed the checks
};

class FakeAuth {
 public:
  struct Options {
    std::string region = "us-east-1";
    std::string webIdentityToken = "web-identity-token-3c9e";
    std::string containerToken = "container-token-77b1";
    std::vector<Credentials> signers;  // long-term keys that may sign AssumeRole
  };
  explicit FakeAuth(Options options);
  ~FakeAuth();
  FakeAuth(const FakeAuth&) = delete;
  FakeAuth& operator=(const FakeAuth&) = delete;

  // The temporary credentials a source hands out: "web" (web identity),
  // "role" (AssumeRole), "container", "imds".
  static Credentials Issued(const std::string& source);

  std::string URL() const;  // "http://127.0.0.1:<port>"
  // Every later request of `what` (an AuthCall::what) that passes the
  // checks gets this answer instead.
  void Fail(const std::string& what, int status, std::string body);
  // Whether instance metadata has a role (it has one at first).
  void SetHasRole(bool has);
  std::vector<AuthCall> Calls() const;

 private:
  void Sts(const httplib::Request& req, httplib::Response& res);
  void Container(const httplib::Request& req, httplib::Response& res);
  void Metadata(const httplib::Request& req, httplib::Response& res);
  // Records `call`; true when the request is to be answered normally.
  bool Record(AuthCall call, httplib::Response& res, int refusal);

  const Options options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> failures_;
  bool hasRole_ = true;
  std::vector<AuthCall> calls_;
};

}  // namespace lk::aws::testing
