// The shared AWS files: the credentials file and the config file, both INI
// texts of named sections with "key = value" lines. The profile is
// AWS_PROFILE ("default" when unset); in the credentials file its section is
// "[NAME]", in the config file "[default]" or "[profile NAME]".
//
// Pure functions over the Environment's seams; thread-safe as those are.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "aws/environment.h"

namespace lk::aws {

// The keys of one section, names in lower case, values trimmed.
using Section = std::map<std::string, std::string>;

// The section `name` of `ini` (the text between the brackets, with inner
// runs of blanks as one space: "[profile  prod]" is "profile prod"); a
// section that appears more than once is merged, later keys winning.
// Comment lines (";" or "#") and the indented lines of a nested block (after
// a key without value) are skipped. False when the section is absent.
bool FindSection(std::string_view ini, std::string_view name, Section& out);

struct SharedConfig {
  std::string profile;
  Section credentials;  // the profile's section of the credentials file
  Section config;       // the profile's section of the config file
};

// The profile's sections of AWS_SHARED_CREDENTIALS_FILE (default
// $HOME/.aws/credentials) and AWS_CONFIG_FILE (default $HOME/.aws/config);
// a file that cannot be read gives an empty section.
SharedConfig LoadSharedConfig(const Environment& env);

// The region: AWS_REGION, AWS_DEFAULT_REGION, the config file's "region";
// empty when none is set.
std::string ResolveRegion(const Environment& env, const SharedConfig& shared);

// The SSM endpoint URL: AWS_ENDPOINT_URL_SSM, AWS_ENDPOINT_URL, else
// https://ssm.<region>.amazonaws.com (".amazonaws.com.cn" for "cn-" regions).
std::string SsmEndpoint(const Environment& env, std::string_view region);

}  // namespace lk::aws
