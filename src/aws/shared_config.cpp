/*
 * Reads the two shared AWS files and answers questions about profiles, region and service
 * endpoints. LoadSharedConfig keeps both texts in memory, and Find parses them again with
 * FindSection for each profile asked for, so later lookups do not touch the disk. ResolveRegion
 * and ServiceEndpoint let environment variables win over the files or the built-in default.
 * ParseEndpoint then checks the URL chosen.
 */
#include "aws/shared_config.h"

#include <cctype>

#include "core/text.h"

namespace lk::aws {
namespace {

// The carriage return is included for files with CRLF line ends.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A section name with every inner run of blanks as one space.
std::string SectionName(std::string_view s) {
  std::string out;
  bool blank = false;
  for (char c : text::TrimSpace(s)) {
    if (Blank(c)) {
      blank = true;
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

void ReadText(const Environment& env, const std::string& path, std::string& text) {
  // A missing file counts as an empty one, not as an error; clearing also drops whatever a failed
  // read left behind.
  if (path.empty() || !env.ReadFile(path, text)) text.clear();
}

}  // namespace

bool FindSection(std::string_view ini, std::string_view name, Section& out) {
  bool found = false;
  bool inside = false;
  bool nested = false;  // inside the indented block of a key without value
  size_t start = 0;
  while (start < ini.size()) {
    size_t end = ini.find('\n', start);
    if (end == std::string_view::npos) end = ini.size();
    const std::string_view raw = ini.substr(start, end - start);
    start = end + 1;
    const std::string_view line = text::TrimSpace(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      // Any header line ends the current section, and one without a closing bracket matches no
      // name.
      inside = close != std::string_view::npos && SectionName(line.substr(1, close - 1)) == name;
      found = found || inside;
      nested = false;
      continue;
    }
    if (!inside) continue;
    // After "s3 =", an indented "max_queue_size = 100" is skipped and does not become a key of the
    // profile. The next unindented key ends the block.
    if (nested && Blank(raw.front())) continue;
    // Splits at the first '=', so a value may hold more of them: "credential_process = get --id=7"
    // keeps "get --id=7".
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view value = text::TrimSpace(line.substr(eq + 1));
    nested = value.empty();
    out[text::ToLower(text::TrimSpace(line.substr(0, eq)))] = std::string(value);
  }
  return found;
}

std::string Profile::Get(const std::string& key) const {
  for (const Section* s : {&credentials, &config}) {
    // Presence decides, not content: a key with an empty value in the credentials file still hides
    // the config file's.
    if (const auto it = s->find(key); it != s->end()) return it->second;
  }
  return std::string();
}

Profile SharedConfig::Find(const std::string& name) const {
  Profile p;
  p.name = name;
  // Both files are searched before the results are combined, since either may hold keys that the
  // other lacks.
  const bool inCredentials = FindSection(credentialsText, name, p.credentials);
  const bool inConfig = FindSection(configText, name == "default" ? name : "profile " + name, p.config);
  p.found = inCredentials || inConfig;
  return p;
}

SharedConfig LoadSharedConfig(const Environment& env) {
  SharedConfig shared;
  const std::string home = env.Getenv("HOME");
  std::string credentialsFile = env.Getenv("AWS_SHARED_CREDENTIALS_FILE");
  // Without HOME and without the variable the path stays empty, and ReadText gives an empty text.
  if (credentialsFile.empty() && !home.empty()) credentialsFile = home + "/.aws/credentials";
  std::string configFile = env.Getenv("AWS_CONFIG_FILE");
  if (configFile.empty() && !home.empty()) configFile = home + "/.aws/config";
  ReadText(env, credentialsFile, shared.credentialsText);
  ReadText(env, configFile, shared.configText);
  std::string name = env.Getenv("AWS_PROFILE");
  // A profile that exists in neither file is not an error here; it comes back with `found` false.
  shared.profile = shared.Find(name.empty() ? "default" : name);
  return shared;
}

std::string ResolveRegion(const Environment& env, const SharedConfig& shared) {
  for (const char* name : {"AWS_REGION", "AWS_DEFAULT_REGION"}) {
    std::string region = env.Getenv(name);
    if (!region.empty()) return region;
  }
  // Only the config file's section is consulted, so a region in the credentials file has no
  // effect.
  const auto it = shared.profile.config.find("region");
  return it == shared.profile.config.end() ? std::string() : it->second;
}

std::string ServiceEndpoint(const Environment& env, std::string_view service, std::string_view region) {
  // For "ssm" the first name tried is AWS_ENDPOINT_URL_SSM, so one service can be redirected
  // without moving the others.
  std::string specific = "AWS_ENDPOINT_URL_";
  for (char c : service) specific += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& name : {specific, std::string("AWS_ENDPOINT_URL")}) {
    std::string url = env.Getenv(name);
    if (!url.empty()) return url;
  }
  const char* domain = region.starts_with("cn-") ? ".amazonaws.com.cn" : ".amazonaws.com";
  return "https://" + std::string(service) + "." + std::string(region) + domain;
}

Error ParseEndpoint(std::string_view service, const std::string& raw, xnet::URL& out) {
  const std::string what = std::string(service) + " endpoint";
  if (Error err = xnet::ParseURL(raw, out)) return Error::Wrap(what, err);
  if ((out.scheme != "http" && out.scheme != "https") || out.host.empty()) {
    return Error(what + " " + text::Quote(raw) + " is not an http or https URL");
  }
  return Error();
}

}  // namespace lk::aws
