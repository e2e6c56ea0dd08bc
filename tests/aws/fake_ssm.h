// FakeSsm: an in-process SSM endpoint (cpp-httplib) on 127.0.0.1 at a free
// port that answers GetParametersByPath from its own parameters, a few per
// page, and checks every request's Signature Version 4, the session token
// included, by computing it again from the request as received
// (sig_check.h). A request that fails the check gets the
// service's 400 InvalidSignatureException answer. Unit tests of the client
// and end-to-end tests of the agent point AWS_ENDPOINT_URL_SSM at URL().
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

struct SsmCall {
  std::string path;       // "Path" of the request body
  std::string nextToken;  // "NextToken" of the request body; empty when absent
  bool recursive = true;
  bool withDecryption = false;
  std::string target;       // X-Amz-Target
  std::string contentType;  // Content-Type
  std::string amzDate;      // X-Amz-Date
  std::string securityToken;
  // Empty when the signature matched; else what did not.
  std::string signatureProblem;
};

class FakeSsm {
 public:
  struct Options {
    Credentials creds;
    std::string region = "us-east-1";
    size_t pageSize = 2;
    std::string address = "127.0.0.1";  // the IPv4 address it listens on
  };
  explicit FakeSsm(Options options);
  ~FakeSsm();
  FakeSsm(const FakeSsm&) = delete;
  FakeSsm& operator=(const FakeSsm&) = delete;

  // "http://<address>:<port>", or with `host` in place of the address (a
  // name that resolves to it).
  std::string URL(const std::string& host = "") const;
  // Adds (or replaces) a parameter; its name is its full path.
  void Put(const std::string& name, const std::string& value);
  // Every later request that passes the checks gets this answer instead.
  void SetReply(int status, std::string body);
  // Every later page carries this NextToken, whatever token came; the token
  // asks for the first page again.
  void RepeatToken(std::string token);
  std::vector<SsmCall> Calls() const;

 private:
  void Handle(const httplib::Request& req, httplib::Response& res);

  const Options options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::string, std::string> params_;
  std::optional<std::pair<int, std::string>> reply_;
  std::optional<std::string> repeatToken_;
  std::vector<SsmCall> calls_;
};

}  // namespace lk::aws::testing
