/*
 * Finds AWS credentials by asking a fixed list of sources until one has them. ResolveCredentials
 * gives each source a fresh Found and reads one of three outcomes: an Error ends the walk, filled
 * `creds` win, and neither means the source is not configured, so its `why` is noted and the next
 * is asked. A profile can need another profile's credentials to assume its role, so FromProfile,
 * ProfileSources and RoleSource call each other recursively. They share one `visited` set, which
 * stops loops.
 */
#include "aws/credentials.h"

#include <simdjson.h>

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "aws/metadata.h"
#include "aws/sts.h"
#include "core/json/decode.h"
#include "core/text.h"

namespace lk::aws {
namespace {

// 65536 bytes, handed to Run as the limit for a credential_process's output.
constexpr size_t kMaxProcessOutput = 64 << 10;

// The session token is not required, since long-term keys have none.
bool Complete(const Credentials& c) { return !c.AccessKeyId.empty() && !c.SecretAccessKey.empty(); }

// A source's result: credentials, or why it has none.
struct Found {
  std::optional<Credentials> creds;
  std::string how;  // how the credentials were had, for the log
  std::string why;  // why there are none
};

// Borrows the environment and the shared config, which must outlive it; the region is copied. The
// From methods return an Error only when a source is configured but fails. A source that is merely
// absent returns no error, leaves `creds` empty and says so in `why`.
class Chain {
 public:
  Chain(const Environment& env, const SharedConfig& shared, std::string_view region)
      : env_(env), shared_(shared), region_(region) {}

  Error FromEnvironment(Found& f) const {
    const Credentials c{env_.Getenv("AWS_ACCESS_KEY_ID"), env_.Getenv("AWS_SECRET_ACCESS_KEY"),
                        env_.Getenv("AWS_SESSION_TOKEN")};
    if (Complete(c)) {
      f.creds = c;
    } else {
      // A half-set pair, such as an id without its secret, also ends up here and lets the walk go
      // on.
      f.why = "AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY not set";
    }
    return Error();
  }

  Error FromWebIdentity(Found& f) const {
    const std::string file = env_.Getenv("AWS_WEB_IDENTITY_TOKEN_FILE");
    if (file.empty()) {
      f.why = "AWS_WEB_IDENTITY_TOKEN_FILE not set";
      return Error();
    }
    const std::string role = env_.Getenv("AWS_ROLE_ARN");
    // The token file variable alone marks this source as configured, so a missing role ends the
    // walk instead of falling through to the profile.
    if (role.empty()) return Error("web identity: AWS_WEB_IDENTITY_TOKEN_FILE is set but AWS_ROLE_ARN is not");
    RoleSession session;
    session.roleArn = role;
    session.sessionName = env_.Getenv("AWS_ROLE_SESSION_NAME");
    Credentials c;
    if (Error err = WebIdentity(file, session, c)) {
      return Error::Wrap("web identity", err);
    }
    f.creds = std::move(c);
    return Error();
  }

  // The profile's credentials; `visited` holds the profiles that led here
  // through source_profile.
  Error FromProfile(const Profile& p, std::set<std::string>& visited, Found& f) const {
    // Each hop adds its own profile name, so an error deep in a source_profile chain names the
    // profiles on the way to it.
    if (Error err = ProfileSources(p, visited, f)) return Error::Wrap("profile " + text::Quote(p.name), err);
    return Error();
  }

  Error FromContainer(Found& f) const {
    // Set before the outcome is known; it is read only when credentials were found.
    f.how = "container";
    return ContainerCredentials(env_, f.creds, f.why);
  }

  Error FromInstanceMetadata(Found& f) const {
    f.how = "instance metadata";
    return InstanceMetadataCredentials(env_, f.creds, f.why);
  }

 private:
  Error WebIdentity(const std::string& tokenFile, const RoleSession& role, Credentials& out) const {
    std::string token;
    if (!env_.ReadFile(tokenFile, token)) return Error("cannot read the token file " + text::Quote(tokenFile));
    // Trimmed because a token file may end in a newline, which is not part of the token.
    return AssumeRoleWithWebIdentity(env_, region_, role, std::string(text::TrimSpace(token)), out);
  }

  // The keys and token are taken from one section as a set, never mixed. If the credentials file
  // has only an id and the config file has a full pair, the config file's pair is used.
  static std::optional<Credentials> StaticKeys(const Profile& p) {
    for (const Section* s : {&p.credentials, &p.config}) {
      auto get = [s](const char* key) {
        const auto it = s->find(key);
        return it == s->end() ? std::string() : it->second;
      };
      Credentials c{get("aws_access_key_id"), get("aws_secret_access_key"), get("aws_session_token")};
      if (Complete(c)) return c;
    }
    return std::nullopt;
  }

  static RoleSession Role(const Profile& p) {
    return {p.Get("role_arn"), p.Get("role_session_name"), p.Get("external_id"), p.Get("duration_seconds")};
  }

  Error ProfileSources(const Profile& p, std::set<std::string>& visited, Found& f) const {
    if (!p.found) {
      // Not an error: without the profile the walk goes on to the container and instance metadata.
      f.why = "not in the shared files";
      return Error();
    }
    // Must come before RoleSource: with a naming b and b naming a, the lookup from b then finds a
    // already here and stops.
    visited.insert(p.name);
    const RoleSession role = Role(p);
    const std::string sourceProfile = p.Get("source_profile");
    const std::string credentialSource = p.Get("credential_source");
    // Tested before the static keys, which may be there only to ask for the role. Otherwise a
    // profile that names itself as source would return its plain keys and never assume the role.
    if (!role.roleArn.empty() && (!sourceProfile.empty() || !credentialSource.empty())) {
      if (!p.Get("mfa_serial").empty()) return Error("roles that need MFA (mfa_serial) are not supported");
      Credentials base;
      if (Error err = RoleSource(p, sourceProfile, credentialSource, visited, base)) return err;
      Credentials c;
      if (Error err = AssumeRole(env_, region_, role, base, c)) return err;
      f.creds = std::move(c);
      f.how = "assumed role";
      return Error();
    }
    // Also reached with a role_arn that has no source; complete static keys then win and the role
    // is not assumed.
    if (auto c = StaticKeys(p)) {
      f.creds = std::move(c);
      f.how = "static keys";
      return Error();
    }
    if (const std::string file = p.Get("web_identity_token_file"); !file.empty()) {
      if (role.roleArn.empty()) return Error("web_identity_token_file without role_arn");
      Credentials c;
      if (Error err = WebIdentity(file, role, c)) return Error::Wrap("web identity", err);
      f.creds = std::move(c);
      f.how = "web identity";
      return Error();
    }
    // One of these keys is enough to end the walk, even when the profile also has a
    // credential_process.
    for (const char* key : {"sso_session", "sso_start_url", "sso_account_id", "sso_role_name"}) {
      if (!p.Get(key).empty()) return Error("SSO profiles are not supported");
    }
    if (const std::string command = p.Get("credential_process"); !command.empty()) {
      std::string output;
      if (Error err = env_.Run(command, env_.ProcessTimeout, kMaxProcessOutput, output)) {
        return Error::Wrap("credential_process", err);
      }
      Credentials c;
      if (Error err = DecodeProcessCredentials(output, c)) return Error::Wrap("credential_process", err);
      f.creds = std::move(c);
      f.how = "credential_process";
      return Error();
    }
    // Only now is a lone role_arn an error, as static keys, a token file or a credential_process
    // would have returned above.
    if (!role.roleArn.empty()) {
      return Error("role_arn needs source_profile, credential_source or web_identity_token_file");
    }
    f.why = "no credentials in it";
    return Error();
  }

  // The credentials that ask for a profile's role.
  Error RoleSource(const Profile& p, const std::string& sourceProfile, const std::string& credentialSource,
                   std::set<std::string>& visited, Credentials& out) const {
    Found f;
    // When both settings are present, source_profile is used and credential_source is ignored.
    if (!sourceProfile.empty()) {
      const std::string what = "source_profile " + text::Quote(sourceProfile);
      // Must be tested before `visited`, which already holds this profile's name; otherwise naming
      // itself would be reported as a loop. Only its static keys count here, since resolving it in
      // full would come back to the same role.
      if (sourceProfile == p.name) {
        f.creds = StaticKeys(p);
      } else if (visited.count(sourceProfile)) {
        return Error(what + " leads back to a profile already on the way");
      } else {
        const Profile source = shared_.Find(sourceProfile);
        if (!source.found) return Error(what + " not in the shared files");
        if (Error err = FromProfile(source, visited, f)) return err;
      }
      if (!f.creds) return Error(what + " has no credentials");
    } else {
      Error err;
      if (credentialSource == "Environment") {
        err = FromEnvironment(f);
      } else if (credentialSource == "Ec2InstanceMetadata") {
        err = FromInstanceMetadata(f);
      } else if (credentialSource == "EcsContainer") {
        err = FromContainer(f);
      } else {
        return Error("credential_source " + text::Quote(credentialSource) + " is not supported");
      }
      if (err) return err;
      // Here a source without credentials is an error, unlike in the main walk, because the
      // profile asked for this one by name.
      if (!f.creds) return Error("credential_source " + text::Quote(credentialSource) + ": " + f.why);
    }
    out = std::move(*f.creds);
    return Error();
  }

  const Environment& env_;
  const SharedConfig& shared_;
  const std::string region_;
};

}  // namespace

// Collects into a local and moves it to `out` at the end, so `out` is unchanged on failure. The
// members are copied out of the parser's memory, which is gone on return.
Error DecodeProcessCredentials(std::string_view output, Credentials& out) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  simdjson::dom::object o;
  if (parser.parse(output.data(), output.size()).get(root) || root.get_object().get(o)) {
    return Error("output is not a JSON object");
  }
  int64_t version = 0;
  // A missing Version fails as well, and so does the string "1", since an integer is read.
  if (o["Version"].get(version) || version != 1) return Error("output Version is not 1");
  Credentials c;
  const std::pair<const char*, std::string*> members[] = {
      {"AccessKeyId", &c.AccessKeyId}, {"SecretAccessKey", &c.SecretAccessKey}, {"SessionToken", &c.SessionToken}};
  for (const auto& [name, field] : members) {
    simdjson::dom::element e;
    std::string_view s;
    // An absent member stays empty: Complete then rejects a missing key, while a missing
    // SessionToken is fine.
    if (!json::Find(o, name, e)) continue;
    if (e.get(s)) return Error(std::string("output member ") + name + " is not a string");
    field->assign(s);
  }
  if (!Complete(c)) return Error("output without AccessKeyId or SecretAccessKey");
  out = std::move(c);
  return Error();
}

Error ResolveCredentials(const Environment& env, const SharedConfig& shared, std::string_view region,
                         ResolvedCredentials& out) {
  const Chain chain(env, shared, region);
  std::set<std::string> visited;
  const std::string profile = "profile " + text::Quote(shared.profile.name);
  // The array order is the precedence. Each source runs only when the ones before it had nothing,
  // so no metadata request is made when the environment has keys.
  const std::pair<std::string, std::function<Error(Found&)>> sources[] = {
      {"environment", [&](Found& f) { return chain.FromEnvironment(f); }},
      {"web identity", [&](Found& f) { return chain.FromWebIdentity(f); }},
      {profile, [&](Found& f) { return chain.FromProfile(shared.profile, visited, f); }},
      {"container", [&](Found& f) { return chain.FromContainer(f); }},
      {"instance metadata", [&](Found& f) { return chain.FromInstanceMetadata(f); }},
  };
  std::vector<std::string> tried;
  for (const auto& [name, from] : sources) {
    Found f;
    if (Error err = from(f)) return err;
    if (f.creds) {
      out.creds = std::move(*f.creds);
      // Adds the detail only when it says more than the name: profile "dev" with static keys reads
      // `profile "dev" (static keys)`, while the container source reads just "container".
      out.source = f.how.empty() || f.how == name ? name : name + " (" + f.how + ")";
      return Error();
    }
    tried.push_back(name + " (" + f.why + ")");
  }
  // The code lets a caller tell "nothing configured" from a source that failed.
  return Error("no credentials found; tried " + text::Join(tried, ", "), kNoCredentials);
}

}  // namespace lk::aws
