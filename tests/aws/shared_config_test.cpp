/*
 * Checks how sections are read from config text and how region, endpoints and profiles follow from
 * variables and files. FakeEnvironment supplies both from maps, so the real environment and home
 * directory play no part. The tests go from the bare parser, FindSection, to the lookups that
 * LoadSharedConfig feeds.
 */
#include "aws/shared_config.h"

#include <gtest/gtest.h>

#include "aws/fake_env.h"

namespace lk::aws {
namespace {

using testing::FakeEnvironment;
using Vars = std::map<std::string, std::string>;

// Each oddity tests one parser rule: two spaces in a section header, an indented line that belongs
// to "s3", comments with both signs, a "[prod]" without the "profile" prefix, a section that
// appears twice and a key in mixed case.
const char kConfig[] = R"([default]
region = eu-west-1

# a comment
[profile  prod]
region=us-west-2
s3 =
  region = ap-south-1
; another comment
output = json
[prod]
region = wrong-section
[profile prod]
Aws_Access_Key_Id = AKIDCONFIG
)";

TEST(SharedConfig, FindSectionReadsOneSectionAndItsRepeats) {
  Section s;
  ASSERT_TRUE(FindSection(kConfig, "profile prod", s));
  // The region stays us-west-2: neither the indented one under s3 nor the one in "[prod]" may
  // replace it. The last key comes from the repeated section, in lower case.
  EXPECT_EQ(s, (Section{{"region", "us-west-2"}, {"s3", ""}, {"output", "json"}, {"aws_access_key_id", "AKIDCONFIG"}}));
  Section d;
  ASSERT_TRUE(FindSection(kConfig, "default", d));
  EXPECT_EQ(d, (Section{{"region", "eu-west-1"}}));
  Section none;
  EXPECT_FALSE(FindSection(kConfig, "profile other", none));
  // A section that is not found must leave the result empty.
  EXPECT_TRUE(none.empty());
}

TEST(SharedConfig, RegionAndEndpointInOrder) {
  // Three different region values, so that a result tells which file and section it came from.
  const std::map<std::string, std::string> files = {
      {"/home/u/.aws/config", "[default]\nregion = from-default\n[profile prod]\nregion = from-prod\n"},
      {"/etc/aws-config", "[default]\nregion = from-env-file\n"},
  };
  struct Case {
    const char* name;
    Vars vars;
    std::string region, endpoint;
  };
  // Each case drops the setting that won before, so the next source in order has to answer. "no
  // region" sets no HOME, so the config file under it is not found and the region is empty, even
  // though a profile is named. The China region also changes the endpoint's domain suffix.
  const Case cases[] = {
      {"AWS_REGION first", {{"HOME", "/home/u"}, {"AWS_REGION", "r1"}, {"AWS_DEFAULT_REGION", "r2"}},
       "r1", "https://ssm.r1.amazonaws.com"},
      {"then AWS_DEFAULT_REGION", {{"HOME", "/home/u"}, {"AWS_DEFAULT_REGION", "r2"}},
       "r2", "https://ssm.r2.amazonaws.com"},
      {"then the default profile", {{"HOME", "/home/u"}}, "from-default", "https://ssm.from-default.amazonaws.com"},
      {"the named profile", {{"HOME", "/home/u"}, {"AWS_PROFILE", "prod"}}, "from-prod",
       "https://ssm.from-prod.amazonaws.com"},
      {"AWS_CONFIG_FILE", {{"HOME", "/home/u"}, {"AWS_CONFIG_FILE", "/etc/aws-config"}}, "from-env-file",
       "https://ssm.from-env-file.amazonaws.com"},
      {"no region", {{"AWS_PROFILE", "prod"}}, "", ""},
      {"China", {{"AWS_REGION", "cn-north-1"}}, "cn-north-1", "https://ssm.cn-north-1.amazonaws.com.cn"},
      {"AWS_ENDPOINT_URL_SSM first",
       {{"AWS_REGION", "r1"}, {"AWS_ENDPOINT_URL_SSM", "http://ssm.local:1"}, {"AWS_ENDPOINT_URL", "http://all:2"}},
       "r1", "http://ssm.local:1"},
      {"then AWS_ENDPOINT_URL", {{"AWS_REGION", "r1"}, {"AWS_ENDPOINT_URL", "http://all:2"}}, "r1", "http://all:2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Environment env = FakeEnvironment(c.vars, files);
    const std::string region = ResolveRegion(env, LoadSharedConfig(env));
    EXPECT_EQ(region, c.region);
    // An endpoint is built from the region, so there is nothing to compare without one.
    if (!region.empty()) {
      EXPECT_EQ(ServiceEndpoint(env, "ssm", region), c.endpoint);
    }
  }
}

// The service's own variable comes first, then the general one, then the address built from the
// region. In the last case only the SSM variable is set, and it must not affect STS.
TEST(SharedConfig, StsEndpointInOrder) {
  const struct {
    Vars vars;
    std::string want;
  } cases[] = {
      {{{"AWS_ENDPOINT_URL_STS", "http://sts.local:1"}, {"AWS_ENDPOINT_URL", "http://all:2"},
        {"AWS_ENDPOINT_URL_SSM", "http://ssm.local:3"}},
       "http://sts.local:1"},
      {{{"AWS_ENDPOINT_URL", "http://all:2"}, {"AWS_ENDPOINT_URL_SSM", "http://ssm.local:3"}}, "http://all:2"},
      {{{"AWS_ENDPOINT_URL_SSM", "http://ssm.local:3"}}, "https://sts.eu-west-1.amazonaws.com"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ServiceEndpoint(FakeEnvironment(c.vars), "sts", "eu-west-1"), c.want);
  }
}

TEST(SharedConfig, AProfileFromBothFiles) {
  // Both files define role_arn for "p", and only the config file has source_profile, so the test
  // sees both precedence and merging. The credentials file names a section "[p]", the config file
  // "[profile p]".
  const Environment env = FakeEnvironment(
      {{"HOME", "/h"}, {"AWS_PROFILE", "p"}},
      {{"/h/.aws/credentials", "[p]\nrole_arn = from-credentials\n[q]\nx = 1\n"},
       {"/h/.aws/config", "[profile p]\nrole_arn = from-config\nsource_profile = q\n[q]\ny = wrong-section\n"}});
  const SharedConfig shared = LoadSharedConfig(env);
  EXPECT_EQ(shared.profile.name, "p");
  EXPECT_TRUE(shared.profile.found);
  // The credentials file wins where both files set a key.
  EXPECT_EQ(shared.profile.Get("role_arn"), "from-credentials");
  EXPECT_EQ(shared.profile.Get("source_profile"), "q");
  // A missing key reads as an empty string, not as an error.
  EXPECT_EQ(shared.profile.Get("absent"), "");
  // Find reaches profiles other than the selected one, as following source_profile requires.
  const Profile q = shared.Find("q");
  EXPECT_TRUE(q.found);
  EXPECT_EQ(q.Get("x"), "1");
  EXPECT_EQ(q.Get("y"), "");  // the config file names it "[profile q]"
  EXPECT_FALSE(shared.Find("r").found);
}

}  // namespace
}  // namespace lk::aws
