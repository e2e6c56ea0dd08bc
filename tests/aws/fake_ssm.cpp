/*
 * Answers SSM parameter requests from an in-memory map on a server thread of its own. Handle reads
 * the request into an SsmCall, checks its signature, records it, and then refuses it, sends the
 * preset reply or builds one page of parameters. Tests change the parameters, the preset reply and
 * the repeated token while the server runs, so these and the recorded calls are guarded by mu_.
 */
#include "aws/fake_ssm.h"

#include <httplib.h>
#include <simdjson.h>

#include <stdexcept>

#include "aws/sig_check.h"
#include "core/json/writer.h"

namespace lk::aws::testing {
namespace {

std::string ErrorBody(const std::string& type, const std::string& message) {
  json::Writer w;
  w.BeginObject().Key("__type").String(type).Key("message").String(message).EndObject();
  return w.str();
}

}  // namespace

FakeSsm::FakeSsm(Options options) : options_(std::move(options)), server_(std::make_unique<httplib::Server>()) {
  server_->Post(".*", [this](const httplib::Request& req, httplib::Response& res) { Handle(req, res); });
  // One request per connection: a client that keeps its connections never
  // holds up the server's stop.
  server_->set_keep_alive_max_count(1);
  port_ = server_->bind_to_any_port(options_.address);
  // Must precede the thread's start: unwinding the constructor with a joinable std::thread would
  // terminate the process.
  if (port_ <= 0) throw std::runtime_error("FakeSsm: cannot listen");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() is lost on a server that has not started running yet.
  while (!server_->is_running()) std::this_thread::yield();
}

FakeSsm::~FakeSsm() {
  // Makes listen_after_bind return; without it the join would never end.
  server_->stop();
  thread_.join();
}

std::string FakeSsm::URL(const std::string& host) const {
  return "http://" + (host.empty() ? options_.address : host) + ":" + std::to_string(port_);
}

void FakeSsm::Put(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lk(mu_);
  params_[name] = value;
}

void FakeSsm::SetReply(int status, std::string body) {
  std::lock_guard<std::mutex> lk(mu_);
  // emplace on the optional discards an earlier reply, so the last one set counts.
  reply_.emplace(status, std::move(body));
}

void FakeSsm::RepeatToken(std::string token) {
  std::lock_guard<std::mutex> lk(mu_);
  repeatToken_ = std::move(token);
}

std::vector<SsmCall> FakeSsm::Calls() const {
  std::lock_guard<std::mutex> lk(mu_);
  return calls_;
}

void FakeSsm::Handle(const httplib::Request& req, httplib::Response& res) {
  SsmCall call;
  call.target = req.get_header_value("X-Amz-Target");
  call.contentType = req.get_header_value("Content-Type");
  call.amzDate = req.get_header_value("X-Amz-Date");
  call.securityToken = req.get_header_value("X-Amz-Security-Token");
  simdjson::dom::parser parser;
  simdjson::dom::object body;
  // get() returns an error code, so `!` means success. A body that is not a JSON object leaves the
  // call's defaults in place and is still recorded.
  if (!parser.parse(req.body).get(body)) {
    std::string_view s;
    if (!body["Path"].get(s)) call.path = s;
    if (!body["NextToken"].get(s)) call.nextToken = s;
    // A flag that is absent or not a boolean is recorded as Recursive true or WithDecryption
    // false.
    if (body["Recursive"].get(call.recursive)) call.recursive = true;
    if (body["WithDecryption"].get(call.withDecryption)) call.withDecryption = false;
  }
  call.signatureProblem = CheckSignature(req, options_.creds, options_.region, "ssm");

  // Held to the end, so one answer sees a single state of the parameters, reply and token. The
  // signature is checked before it, as that needs only the const options.
  std::lock_guard<std::mutex> lk(mu_);
  // Recorded before any refusal, so Calls() includes requests that failed.
  calls_.push_back(call);
  const std::string type = "application/x-amz-json-1.1";
  if (!call.signatureProblem.empty()) {
    res.status = 400;
    res.set_content(ErrorBody("InvalidSignatureException", "The request signature we calculated does not match the "
                                                           "signature you provided."), type.c_str());
    return;
  }
  // Both must match exactly; a content type with a charset added is refused as well.
  if (call.target != "AmazonSSM.GetParametersByPath" || call.contentType != "application/x-amz-json-1.1") {
    res.status = 400;
    res.set_content(ErrorBody("UnknownOperationException", ""), type.c_str());
    return;
  }
  if (reply_) {
    res.status = reply_->first;
    res.set_content(reply_->second, type.c_str());
    return;
  }

  // The parameters directly below the path, in name order, a page at a
  // time; a token is the index of the page's first parameter.
  std::string dir = call.path;
  // The closing slash keeps "/app" from matching "/apple/x".
  if (!dir.ends_with('/')) dir += '/';
  std::vector<std::pair<std::string, std::string>> below;
  for (const auto& [name, value] : params_) {
    // For "/app/", "/app/db" is kept, while "/app/db/pw" is dropped for the slash after the
    // prefix. Recursive is recorded but does not change this.
    if (name.size() > dir.size() && name.starts_with(dir) && name.find('/', dir.size()) == std::string::npos) {
      below.emplace_back(name, value);
    }
  }
  size_t first = 0;
  // The repeated token skips the parsing and leaves `first` at 0, which is the first page again.
  // An unset repeatToken_ compares unequal to any string.
  if (!call.nextToken.empty() && call.nextToken != repeatToken_) {
    if (!call.nextToken.starts_with("page-")) {
      res.status = 400;
      res.set_content(ErrorBody("InvalidNextToken", "The token is not valid."), type.c_str());
      return;
    }
    // Skips the five characters of "page-", so "page-2" starts at index 2. Indexes refer to the
    // sorted map, so a Put between two pages can shift them.
    first = std::stoul(call.nextToken.substr(5));
  }
  json::Writer w;
  w.BeginObject().Key("Parameters").BeginArray();
  // With three parameters and a page size of 2, the first page covers 0 and 1 and returns
  // "page-2"; the second covers index 2 and returns no token.
  const size_t end = std::min(below.size(), first + options_.pageSize);
  for (size_t i = first; i < end; ++i) {
    w.BeginObject();
    w.Key("Name").String(below[i].first);
    w.Key("Type").String("SecureString");
    w.Key("Value").String(below[i].second);
    w.Key("Version").Int(1);
    w.EndObject();
  }
  w.EndArray();
  // Sent even after the last parameter, so a client that simply follows tokens never reaches an
  // end.
  if (repeatToken_) {
    w.Key("NextToken").String(*repeatToken_);
  } else if (end < below.size()) {
    w.Key("NextToken").String("page-" + std::to_string(end));
  }
  w.EndObject();
  res.set_content(w.str(), type.c_str());
}

}  // namespace lk::aws::testing
