/*
 * Feeds hand-written STS answers to the two functions that read them, without any network.
 * DecodeStsCredentials either fills all three credential fields from the XML or returns an error
 * that names the part it could not get. StsStatusText turns a failed response into one line,
 * adding the error code and message to the status when the body has them.
 */
#include "aws/sts.h"

#include <gtest/gtest.h>

namespace lk::aws {
namespace {

TEST(Sts, DecodeCredentials) {
  // Covers named, decimal and hexadecimal character references: &#x41; is A, &#66; is B and &#233;
  // is U+00E9, which comes out as the two UTF-8 bytes C3 A9. The line breaks and blanks around the
  // session token must be trimmed.
  const std::string ok =
      "<AssumeRoleResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><AssumeRoleResult>"
      "<AssumedRoleUser><Arn>arn:aws:sts::1:assumed-role/r/s</Arn></AssumedRoleUser>"
      "<Credentials>\n <AccessKeyId>ASIAX</AccessKeyId>\n <SecretAccessKey>s/e+c=&amp;&lt;&#x41;&#66;&#233;</SecretAccessKey>"
      "<SessionToken>\n  tok&quot;en&apos;\n</SessionToken><Expiration>2030-01-01T00:00:00Z</Expiration></Credentials>"
      "</AssumeRoleResult></AssumeRoleResponse>";
  // Element names have to match in full, so AccessKeyIdX does not stand in for AccessKeyId. A
  // Credentials element without its end tag counts as absent, and so does a field holding an
  // entity that XML does not define, such as &nbsp;.
  const struct {
    const char* name;
    std::string xml;
    std::string error;
    Credentials want;
  } cases[] = {
      {"entities and blanks", ok, "", {"ASIAX", "s/e+c=&<AB\xC3\xA9", "tok\"en'"}},
      {"attributes on the element",
       "<Credentials a=\"1\"><AccessKeyId>A</AccessKeyId><SecretAccessKey>S</SecretAccessKey>"
       "<SessionToken>T</SessionToken></Credentials>",
       "", {"A", "S", "T"}},
      {"a longer name is another element",
       "<CredentialsX/><Credentials><AccessKeyIdX>B</AccessKeyIdX><AccessKeyId>A</AccessKeyId>"
       "<SecretAccessKey>S</SecretAccessKey><SessionToken>T</SessionToken></Credentials>",
       "", {"A", "S", "T"}},
      {"no Credentials", "<ErrorResponse/>", "answer without Credentials"},
      {"empty Credentials", "<x><Credentials/></x>", "answer without AccessKeyId"},
      {"no session token",
       "<Credentials><AccessKeyId>A</AccessKeyId><SecretAccessKey>S</SecretAccessKey></Credentials>",
       "answer without SessionToken"},
      {"unterminated", "<Credentials><AccessKeyId>A</AccessKeyId>", "answer without Credentials"},
      {"unknown entity",
       "<Credentials><AccessKeyId>A</AccessKeyId><SecretAccessKey>S&nbsp;</SecretAccessKey>"
       "<SessionToken>T</SessionToken></Credentials>",
       "answer without SecretAccessKey"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from recognizable old values shows that success replaces every field and that
    // failure leaves the key ID alone.
    Credentials got{"old", "old", "old"};
    const Error err = DecodeStsCredentials(c.xml, got);
    EXPECT_EQ(err.text(), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(got.AccessKeyId, c.want.AccessKeyId);
      EXPECT_EQ(got.SecretAccessKey, c.want.SecretAccessKey);
      EXPECT_EQ(got.SessionToken, c.want.SessionToken);
    } else {
      EXPECT_EQ(got.AccessKeyId, "old");  // untouched on failure
    }
  }
}

TEST(Sts, StatusText) {
  xnet::Response resp;
  resp.Status = "403 Forbidden";
  resp.Body =
      "<ErrorResponse><Error><Type>Sender</Type><Code>AccessDenied</Code><Message>Not authorized to perform "
      "sts:AssumeRole &amp; more</Message></Error></ErrorResponse>";
  EXPECT_EQ(StsStatusText(resp), "403 Forbidden: AccessDenied: Not authorized to perform sts:AssumeRole & more");
  // The status stays as set above; a body without an error code and message adds nothing to it.
  resp.Body = "<html>proxy</html>";
  EXPECT_EQ(StsStatusText(resp), "403 Forbidden");
}

}  // namespace
}  // namespace lk::aws
