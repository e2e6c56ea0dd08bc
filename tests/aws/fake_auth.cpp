/*
 * Runs an HTTP server on its own thread that plays three credential sources: STS, the container
 * endpoint and instance metadata. Each request handler fills an AuthCall, notes in its problem
 * field what is wrong with the request, and passes it to Record, which stores it and chooses
 * between a refusal, a preset failure and the normal answer. Issued derives the credentials from
 * the source name alone, so handlers and tests arrive at the same values without shared storage.
 * The recorded calls, preset failures and role flag are shared with the server's threads under
 * mu_; options_ is const and read without it.
 */
#include "aws/fake_auth.h"

#include <httplib.h>

#include <cctype>
#include <stdexcept>

#include "aws/sig_check.h"
#include "core/json/writer.h"

namespace lk::aws::testing {
namespace {

constexpr char kImdsToken[] = "imds-api-token-51aa";

// The JSON answer that Container and Metadata share. Expiration is a fixed time, so it does not
// move with the test's clock.
std::string Document(const Credentials& c) {
  json::Writer w;
  w.BeginObject();
  w.Key("Code").String("Success");
  w.Key("AccessKeyId").String(c.AccessKeyId);
  w.Key("SecretAccessKey").String(c.SecretAccessKey);
  w.Key("Token").String(c.SessionToken);
  w.Key("Expiration").String("2030-01-01T00:00:00Z");
  w.EndObject();
  return w.str();
}

// The action names the two outer elements: "AssumeRole" gives AssumeRoleResponse around
// AssumeRoleResult. Sts gets here only after it has accepted the action, so no other name ends up
// in the XML.
std::string StsAnswer(const std::string& action, const Credentials& c) {
  return "<" + action + "Response xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\">\n  <" + action +
         "Result>\n    <Credentials>\n      <AccessKeyId>" + c.AccessKeyId + "</AccessKeyId>\n      <SecretAccessKey>" +
         c.SecretAccessKey + "</SecretAccessKey>\n      <SessionToken>" + c.SessionToken +
         "</SessionToken>\n      <Expiration>2030-01-01T00:00:00Z</Expiration>\n    </Credentials>\n  </" + action +
         "Result>\n</" + action + "Response>\n";
}

std::string StsError(const std::string& code, const std::string& message) {
  return "<ErrorResponse><Error><Type>Sender</Type><Code>" + code + "</Code><Message>" + message +
         "</Message></Error><RequestId>r-1</RequestId></ErrorResponse>";
}

}  // namespace

// Pure function of the source: "web" gives the key id "ASIAWEBTEMP" and the secret and token that
// start with "web-". Sts relies on this to find the secret again for a key id that was handed out
// earlier.
Credentials FakeAuth::Issued(const std::string& source) {
  std::string upper;
  // std::toupper is undefined for negative values, hence the cast to unsigned char first.
  for (char c : source) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return {"ASIA" + upper + "TEMP", source + "-temp-secret-4b2e", source + "-session-token-9f0d"};
}

FakeAuth::FakeAuth(Options options) : options_(std::move(options)), server_(std::make_unique<httplib::Server>()) {
  server_->Post("/", [this](const httplib::Request& req, httplib::Response& res) { Sts(req, res); });
  server_->Get("/v[12]/credentials.*",
               [this](const httplib::Request& req, httplib::Response& res) { Container(req, res); });
  server_->Put("/latest/api/token", [this](const httplib::Request& req, httplib::Response& res) { Metadata(req, res); });
  server_->Get("/latest/meta-data/iam/security-credentials/(.*)",
               [this](const httplib::Request& req, httplib::Response& res) { Metadata(req, res); });
  // With one request per connection, a client that keeps its connection open cannot delay stop()
  // in the destructor.
  server_->set_keep_alive_max_count(1);
  // Binding happens here and not on the thread, so port_ is set before anything can call URL().
  port_ = server_->bind_to_any_port("127.0.0.1");
  // Thrown before the thread starts; destroying a joinable std::thread while the constructor
  // unwinds would terminate the process.
  if (port_ <= 0) throw std::runtime_error("FakeAuth: cannot listen");
  // The constructor returns only once the server runs, since a stop() that came earlier would have
  // no effect and the join would then wait forever.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::yield();
}

// Defined here because the header only forward-declares httplib::Server, and unique_ptr needs the
// complete type to delete it. stop() must come before join(): it is what makes listen_after_bind
// return.
FakeAuth::~FakeAuth() {
  server_->stop();
  thread_.join();
}

std::string FakeAuth::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeAuth::Fail(const std::string& what, int status, std::string body) {
  std::lock_guard<std::mutex> lk(mu_);
  // Assignment replaces an earlier failure for the same key. Entries are not removed, so a failure
  // lasts as long as the object.
  failures_[what] = {status, std::move(body)};
}

void FakeAuth::SetHasRole(bool has) {
  std::lock_guard<std::mutex> lk(mu_);
  hasRole_ = has;
}

std::vector<AuthCall> FakeAuth::Calls() const {
  std::lock_guard<std::mutex> lk(mu_);
  return calls_;
}

// Takes mu_ itself, so callers must not hold it. On false, `res` is already complete and the
// handler must leave it alone.
bool FakeAuth::Record(AuthCall call, httplib::Response& res, int refusal) {
  std::lock_guard<std::mutex> lk(mu_);
  // Stored before the checks, so Calls() also shows refused requests, with their problem.
  calls_.push_back(call);
  // A problem wins over a preset failure. Only the STS refusal, 400, has an XML body; a 401 goes
  // out with its status alone.
  if (!call.problem.empty()) {
    res.status = refusal;
    if (refusal == 400) res.set_content(StsError("InvalidRequest", call.problem), "text/xml");
    return false;
  }
  if (const auto it = failures_.find(call.what); it != failures_.end()) {
    res.status = it->second.first;
    res.set_content(it->second.second, "text/xml");
    return false;
  }
  return true;
}

void FakeAuth::Sts(const httplib::Request& req, httplib::Response& res) {
  httplib::Params form;
  // Parsed ahead of the checks, so even a refused request is recorded with the fields that could
  // be read.
  httplib::detail::parse_query_text(req.body, form);
  auto get = [&form](const char* name) {
    const auto it = form.find(name);
    return it == form.end() ? std::string() : it->second;
  };
  AuthCall call{get("Action"), get("RoleArn"), get("RoleSessionName"), get("ExternalId"), SigningKeyId(req), ""};
  Credentials issued;
  if (!req.get_header_value("Content-Type").starts_with("application/x-www-form-urlencoded")) {
    call.problem = "not a form";
  } else if (get("Version") != "2011-06-15" || call.roleArn.empty() || call.sessionName.empty()) {
    call.problem = "Version, RoleArn or RoleSessionName missing";
  } else if (call.what == "AssumeRoleWithWebIdentity") {
    issued = Issued("web");
    // Both checks run; when both fail, the token problem overwrites the signature one.
    if (!call.signer.empty()) call.problem = "a signed web identity request";
    if (get("WebIdentityToken") != options_.webIdentityToken) call.problem = "wrong web identity token";
  } else if (call.what == "AssumeRole") {
    issued = Issued("role");
    // Credentials issued here may sign too, which lets a test chain sources: a request signed with
    // "ASIAWEBTEMP" is checked against the secret of Issued("web").
    std::vector<Credentials> known = options_.signers;
    for (const char* source : {"web", "role", "container", "imds"}) known.push_back(Issued(source));
    // Assumed until a known key id matches; CheckSignature then replaces it, with an empty string
    // when the signature is right.
    call.problem = "signed by an unknown key";
    for (const Credentials& c : known) {
      if (c.AccessKeyId == call.signer) call.problem = CheckSignature(req, c, options_.region, "sts");
    }
  } else {
    call.problem = "unknown action";
  }
  if (Record(call, res, 400)) res.set_content(StsAnswer(call.what, issued), "text/xml");
}

void FakeAuth::Container(const httplib::Request& req, httplib::Response& res) {
  AuthCall call;
  call.what = "container";
  if (req.get_header_value("Authorization") != options_.containerToken) call.problem = "wrong authorization";
  if (Record(call, res, 401)) res.set_content(Document(Issued("container")), "application/json");
}

// Serves both the token request (PUT) and the reads (GET). Both are recorded as "imds", so a
// client that gets a token, lists the role and fetches its credentials leaves three calls, and
// Fail("imds", ...) already hits the token request.
void FakeAuth::Metadata(const httplib::Request& req, httplib::Response& res) {
  AuthCall call;
  call.what = "imds";
  const bool tokenRequest = req.method == "PUT";
  if (tokenRequest ? req.get_header_value("X-aws-ec2-metadata-token-ttl-seconds").empty()
                   : req.get_header_value("X-aws-ec2-metadata-token") != kImdsToken) {
    call.problem = "no token";
  }
  if (!Record(call, res, 401)) return;
  // Record has released mu_ by now; locking it earlier would deadlock, as std::mutex is not
  // recursive.
  std::lock_guard<std::mutex> lk(mu_);
  // Tested first because the PUT route has no capture group, so matches[1] means something only
  // for a GET. There, an empty name lists the role, "role-a" returns its credentials and another
  // name gets 404.
  if (tokenRequest) {
    res.set_content(kImdsToken, "text/plain");
  } else if (!hasRole_ || (req.matches[1] != "" && req.matches[1] != "role-a")) {
    res.status = 404;
  } else if (req.matches[1] == "") {
    res.set_content("role-a\n", "text/plain");
  } else {
    res.set_content(Document(Issued("imds")), "application/json");
  }
}

}  // namespace lk::aws::testing
