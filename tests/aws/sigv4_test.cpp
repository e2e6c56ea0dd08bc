#include "aws/sigv4.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <set>

#include "support/testsupport.h"

namespace lk::aws {
namespace {

// The suite's example credentials and scope.
const Credentials kCreds{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""};
constexpr char kRegion[] = "us-east-1";
constexpr char kService[] = "service";

TimePoint ParseAmzDate(const std::string& s) {
  std::tm tm{};
  EXPECT_TRUE(strptime(s.c_str(), "%Y%m%dT%H%M%SZ", &tm)) << s;
  return TimePoint(std::chrono::seconds(timegm(&tm)));
}

// A case's .req file: the request line, the fields (an indented line is one
// more value of the field above it), an empty line and the body. X-Amz-Date
// becomes the signing time and X-Amz-Security-Token the session token, so
// that Sign adds both again.
struct Case {
  SigningRequest req;
  TimePoint time;
  Credentials creds = kCreds;
};

Case ParseReq(const std::string& text) {
  Case c;
  size_t pos = text.find('\n');
  const std::string line = text.substr(0, pos);
  const size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  c.req.method = line.substr(0, sp1);
  const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  const size_t q = target.find('?');
  c.req.path = target.substr(0, q);
  if (q != std::string::npos) c.req.query = target.substr(q + 1);
  while (pos != std::string::npos) {
    const size_t start = pos + 1;
    pos = text.find('\n', start);
    const std::string l = text.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
    if (l.empty()) {
      if (pos != std::string::npos) c.req.body = text.substr(pos + 1);
      break;
    }
    if (l[0] == ' ' || l[0] == '\t') {
      c.req.headers.emplace_back(c.req.headers.back().first, l);
      continue;
    }
    const size_t colon = l.find(':');
    const std::string name = l.substr(0, colon), value = l.substr(colon + 1);
    if (name == "X-Amz-Date") {
      c.time = ParseAmzDate(value);
    } else if (name == "X-Amz-Security-Token") {
      c.creds.SessionToken = value;
    } else {
      c.req.headers.emplace_back(name, value);
    }
  }
  return c;
}

// Two cases whose files disagree among themselves: their canonical request
// is made from the .req, Content-Length included, but their string to sign
// hashes another one, without Content-Length (and, for the second, with
// another Content-Type). For them the hash in the string to sign and the
// whole are not checked; every other stage is.
const std::set<std::string> kInconsistent = {"post-x-www-form-urlencoded", "post-x-www-form-urlencoded-parameters"};

TEST(SigV4, PassesTheAwsTestSuite) {
  const auto fixtures = testing::FixturesDir();
  const auto suite = fixtures / "aws-sigv4" / "aws-sig-v4-test-suite";
  if (fixtures.empty() || !std::filesystem::is_directory(suite)) GTEST_SKIP() << "aws-sigv4 fixtures absent";
  int cases = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(suite)) {
    if (entry.path().extension() != ".req") continue;
    ++cases;
    const std::string name = entry.path().stem().string();
    const auto base = entry.path().parent_path() / name;
    const std::string creq = testing::ReadFile(base.string() + ".creq");
    const std::string sts = testing::ReadFile(base.string() + ".sts");
    const std::string authz = testing::ReadFile(base.string() + ".authz");
    SCOPED_TRACE(name);

    // Each stage from the file of the stage before it.
    Case c = ParseReq(testing::ReadFile(entry.path()));
    const std::string amzDate = AmzDate(c.time);
    SigningRequest dated = c.req;
    dated.headers.emplace_back("X-Amz-Date", amzDate);
    if (!c.creds.SessionToken.empty()) dated.headers.emplace_back("X-Amz-Security-Token", c.creds.SessionToken);
    std::string signedHeaders;
    EXPECT_EQ(CanonicalRequest(dated, signedHeaders), creq);
    const std::string ours = StringToSign(amzDate, CredentialScope(amzDate, kRegion, kService), creq);
    if (kInconsistent.count(name)) {
      EXPECT_EQ(ours.substr(0, ours.rfind('\n')), sts.substr(0, sts.rfind('\n')));
    } else {
      EXPECT_EQ(ours, sts);
    }
    EXPECT_EQ(SignatureHex(c.creds, amzDate, kRegion, kService, sts), authz.substr(authz.rfind('=') + 1));

    // And the whole: Sign adds the date (and the token) and signs.
    if (kInconsistent.count(name)) continue;
    const Signature sig = Sign(c.creds, kRegion, kService, c.time, c.req);
    EXPECT_EQ(sig.canonicalRequest, creq);
    EXPECT_EQ(sig.stringToSign, sts);
    EXPECT_EQ(sig.authorization, authz);
    EXPECT_NE(testing::ReadFile(base.string() + ".sreq").find("\nAuthorization: " + sig.authorization),
              std::string::npos);
  }
  EXPECT_GE(cases, 31) << "the suite's cases were not found";
}

TEST(SigV4, SignAddsTheDateTheTokenAndTheAuthorization) {
  SigningRequest req;
  req.method = "POST";
  req.headers = {{"Host", "ssm.eu-west-1.amazonaws.com"}};
  req.body = "{}";
  const Credentials creds{"AKID", "secret", "session-token"};
  const TimePoint t = ParseAmzDate("20240229T235959Z") + std::chrono::milliseconds(999);
  const Signature sig = Sign(creds, "eu-west-1", "ssm", t, req);

  ASSERT_EQ(req.headers.size(), 4u);
  EXPECT_EQ(req.headers[1], (std::pair<std::string, std::string>{"X-Amz-Date", "20240229T235959Z"}));
  EXPECT_EQ(req.headers[2], (std::pair<std::string, std::string>{"X-Amz-Security-Token", "session-token"}));
  EXPECT_EQ(req.headers[3].first, "Authorization");
  EXPECT_EQ(req.headers[3].second, sig.authorization);
  EXPECT_TRUE(sig.authorization.starts_with(
      "AWS4-HMAC-SHA256 Credential=AKID/20240229/eu-west-1/ssm/aws4_request, "
      "SignedHeaders=host;x-amz-date;x-amz-security-token, Signature="));
  // Signing the request as it now stands gives the same signature.
  req.headers.pop_back();
  EXPECT_EQ(Compute(creds, "eu-west-1", "ssm", "20240229T235959Z", req).authorization, sig.authorization);
  // Another secret signs differently.
  EXPECT_NE(Compute({"AKID", "other", "session-token"}, "eu-west-1", "ssm", "20240229T235959Z", req).authorization,
            sig.authorization);
}

}  // namespace
}  // namespace lk::aws
