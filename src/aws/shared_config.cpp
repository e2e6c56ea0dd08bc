#include "aws/shared_config.h"

#include <cctype>

#include "core/text.h"

namespace lk::aws {
namespace {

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

Section ReadSection(const Environment& env, const std::string& path, const std::string& name) {
  Section s;
  std::string text;
  if (!path.empty() && env.ReadFile(path, text)) FindSection(text, name, s);
  return s;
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
      inside = close != std::string_view::npos && SectionName(line.substr(1, close - 1)) == name;
      found = found || inside;
      nested = false;
      continue;
    }
    if (!inside) continue;
    if (nested && Blank(raw.front())) continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view value = text::TrimSpace(line.substr(eq + 1));
    nested = value.empty();
    out[text::ToLower(text::TrimSpace(line.substr(0, eq)))] = std::string(value);
  }
  return found;
}

SharedConfig LoadSharedConfig(const Environment& env) {
  SharedConfig shared;
  shared.profile = env.Getenv("AWS_PROFILE");
  if (shared.profile.empty()) shared.profile = "default";
  const std::string home = env.Getenv("HOME");
  std::string credentialsFile = env.Getenv("AWS_SHARED_CREDENTIALS_FILE");
  if (credentialsFile.empty() && !home.empty()) credentialsFile = home + "/.aws/credentials";
  std::string configFile = env.Getenv("AWS_CONFIG_FILE");
  if (configFile.empty() && !home.empty()) configFile = home + "/.aws/config";
  shared.credentials = ReadSection(env, credentialsFile, shared.profile);
  shared.config =
      ReadSection(env, configFile, shared.profile == "default" ? shared.profile : "profile " + shared.profile);
  return shared;
}

std::string ResolveRegion(const Environment& env, const SharedConfig& shared) {
  for (const char* name : {"AWS_REGION", "AWS_DEFAULT_REGION"}) {
    std::string region = env.Getenv(name);
    if (!region.empty()) return region;
  }
  const auto it = shared.config.find("region");
  return it == shared.config.end() ? std::string() : it->second;
}

std::string SsmEndpoint(const Environment& env, std::string_view region) {
  for (const char* name : {"AWS_ENDPOINT_URL_SSM", "AWS_ENDPOINT_URL"}) {
    std::string url = env.Getenv(name);
    if (!url.empty()) return url;
  }
  const char* domain = region.starts_with("cn-") ? ".amazonaws.com.cn" : ".amazonaws.com";
  return "https://ssm." + std::string(region) + domain;
}

}  // namespace lk::aws
