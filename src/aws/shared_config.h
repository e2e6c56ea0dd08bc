// The shared AWS files: the credentials file and the config file, both INI
// texts of named sections with "key = value" lines. A profile's section is
// "[NAME]" in the credentials file, "[default]" or "[profile NAME]" in the
// config file.
//
// Pure functions over the Environment's seams; thread-safe as those are.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "aws/environment.h"
#include "core/error.h"
#include "xnet/url.h"

namespace lk::aws {

// The keys of one section, names in lower case, values trimmed.
using Section = std::map<std::string, std::string>;

// The section `name` of `ini` (the text between the brackets, with inner
// runs of blanks as one space: "[profile  prod]" is "profile prod"); a
// section that appears more than once is merged, later keys winning.
// Comment lines (";" or "#") and the indented lines of a nested block (after
// a key without value) are skipped. False when the section is absent.
bool FindSection(std::string_view ini, std::string_view name, Section& out);

// One profile of the shared files.
struct Profile {
  std::string name;
  bool found = false;   // either file has a section for it
  Section credentials;  // its section of the credentials file
  Section config;       // its section of the config file
  // The value of `key`: the credentials file's, else the config file's;
  // empty when neither has it.
  std::string Get(const std::string& key) const;
};

struct SharedConfig {
  std::string credentialsText;  // the credentials file; empty when unreadable
  std::string configText;       // the config file; empty when unreadable
  Profile profile;              // the selected profile
  // Another profile of the same files.
  Profile Find(const std::string& name) const;
};

// AWS_SHARED_CREDENTIALS_FILE (default $HOME/.aws/credentials) and
// AWS_CONFIG_FILE (default $HOME/.aws/config), and the profile that
// AWS_PROFILE names ("default" when unset).
SharedConfig LoadSharedConfig(const Environment& env);

// The region: AWS_REGION, AWS_DEFAULT_REGION, the config file's "region"
// of the profile; empty when none is set.
std::string ResolveRegion(const Environment& env, const SharedConfig& shared);

// A service's endpoint URL: AWS_ENDPOINT_URL_<SERVICE> (the service's name
// in upper case), AWS_ENDPOINT_URL, else https://<service>.<region>.amazonaws.com
// (".amazonaws.com.cn" for "cn-" regions).
std::string ServiceEndpoint(const Environment& env, std::string_view service, std::string_view region);

// Parses an endpoint URL, which must be http or https with a host; errors
// name the service ("sts endpoint ...").
Error ParseEndpoint(std::string_view service, const std::string& raw, xnet::URL& out);

}  // namespace lk::aws
