/*
 * Fetches AWS credentials over HTTP from a container endpoint or from EC2 instance metadata. Both
 * public functions build their requests from environment variables, send them through Fetch, which
 * bounds time and size, and turn the JSON answer into Credentials with Decode. Each has three
 * outcomes: credentials in `out`, a reason in `why` with no error, or an error. The container path
 * needs one request; the instance path needs three in order, since the token opens the role
 * listing and the role's name completes the last URL.
 */
#include "aws/metadata.h"

#include <simdjson.h>

#include <cctype>

#include "core/text.h"
#include "xnet/address.h"
#include "xnet/url.h"

namespace lk::aws {
namespace {

constexpr char kContainerHost[] = "http://169.254.170.2";
constexpr char kMetadataEndpoint[] = "http://169.254.169.254";
constexpr char kTokenTTL[] = "21600";
// 64 << 10 is 65536 bytes, the cap that Fetch puts on each answer.
constexpr size_t kMaxDocumentBytes = 64 << 10;

// One request to a metadata endpoint within the metadata limit. The error
// leaves out the URL, which may hold a credentials id.
Error Fetch(const Environment& env, const std::string& method, const std::string& url, xnet::Header header,
            xnet::Response& resp) {
  xnet::Request req;
  req.method = method;
  req.url = url;
  req.header = std::move(header);
  req.maxBodyBytes = kMaxDocumentBytes;
  // Every call starts a fresh limit, so the three requests of InstanceMetadataCredentials can take
  // about three times MetadataTimeout in all. env.Metadata must be set.
  const Error err = env.Metadata->RoundTrip(Context::WithTimeout(env.MetadataTimeout), req, resp);
  if (!err) return Error();
  std::string text = err.text();
  // The transport's error text can begin with the method and URL. Only that prefix is cut; the
  // rest of the text and the error code are kept.
  const std::string prefix = xnet::RequestErrorPrefix(method, url) + ": ";
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
  return Error(text, err.code());
}

// The credentials of a container or instance-metadata document:
// AccessKeyId, SecretAccessKey, Token, and Code "Success" when present. The
// error never names what the document holds.
Error Decode(const std::string& body, Credentials& out) {
  const Error invalid("invalid credentials document");
  // The string views taken below point into memory that the parser owns, so it must live until
  // they are copied into `out`.
  simdjson::dom::parser parser;
  simdjson::dom::object doc;
  if (parser.parse(simdjson::padded_string(body)).get(doc)) return invalid;
  std::string_view code = "Success";
  // A missing Code counts as success, but one that is present and not a string makes the document
  // invalid.
  if (doc["Code"].error() != simdjson::NO_SUCH_FIELD && doc["Code"].get(code)) return invalid;
  if (code != "Success") return Error("credentials document with code " + text::Quote(code));
  std::string_view id, secret, token;
  if (doc["AccessKeyId"].get(id) || doc["SecretAccessKey"].get(secret)) return invalid;
  // Token is optional: without it the session token stays empty, and Sign then adds no security
  // token header.
  if (doc["Token"].error() != simdjson::NO_SUCH_FIELD && doc["Token"].get(token)) return invalid;
  if (id.empty() || secret.empty()) return invalid;
  out = {std::string(id), std::string(secret), std::string(token)};
  return Error();
}

// Whether an http container endpoint may receive the authorization token:
// loopback addresses and the container agents' link-local ones.
bool AllowedPlainHost(const std::string& host) {
  if (host == "localhost") return true;
  // Other host names are refused without being resolved: only a literal address gets past this
  // point.
  const auto ip = xnet::GetIP(host);
  if (!ip) return false;
  if (ip->Is4()) return ip->bytes[0] == 127 || ip->String() == "169.254.170.2" || ip->String() == "169.254.170.23";
  return ip->String() == "::1" || ip->String() == "fd00:ec2::23";
}

// The Authorization token: the file's content, else the variable's.
Error ContainerToken(const Environment& env, std::string& token) {
  if (const std::string file = env.Getenv("AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE"); !file.empty()) {
    std::string content;
    // A token file that is named but unreadable is an error; the other variable is not tried in
    // its place.
    if (!env.ReadFile(file, content)) {
      return Error("container credentials: cannot read AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE " + text::Quote(file));
    }
    // Token files often end in a newline, which must not reach the header value: "abc\n" becomes
    // "abc".
    token = text::TrimSpace(content);
    return Error();
  }
  token = env.Getenv("AWS_CONTAINER_AUTHORIZATION_TOKEN");
  return Error();
}

}  // namespace

Error ContainerCredentials(const Environment& env, std::optional<Credentials>& out, std::string& why) {
  std::string url;
  // The relative URI wins when both variables are set. It is appended to the host as it stands, so
  // it has to bring its own leading slash.
  if (const std::string rel = env.Getenv("AWS_CONTAINER_CREDENTIALS_RELATIVE_URI"); !rel.empty()) {
    url = kContainerHost + rel;
  } else if (std::string full = env.Getenv("AWS_CONTAINER_CREDENTIALS_FULL_URI"); !full.empty()) {
    xnet::URL u;
    if (xnet::ParseURL(full, u)) return Error("container credentials: AWS_CONTAINER_CREDENTIALS_FULL_URI does not parse");
    // Plain http would show the token and the returned keys to the network, hence the short list
    // of hosts allowed to use it.
    if (u.scheme != "https" && !(u.scheme == "http" && AllowedPlainHost(u.Hostname()))) {
      return Error("container credentials: AWS_CONTAINER_CREDENTIALS_FULL_URI must use https, or http to a "
                   "loopback address, not " + text::Quote(u.Hostname()));
    }
    url = std::move(full);
  } else {
    why = "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI and AWS_CONTAINER_CREDENTIALS_FULL_URI not set";
    return Error();
  }
  std::string token;
  if (Error err = ContainerToken(env, token)) return err;
  xnet::Header header;
  if (!token.empty()) header.Add("Authorization", std::move(token));
  xnet::Response resp;
  // From here on the endpoint is known to be configured, so each failure is an error and not a
  // `why`.
  if (Error err = Fetch(env, "GET", url, std::move(header), resp)) return Error::Wrap("container credentials", err);
  if (resp.StatusCode != 200) return Error("container credentials: " + resp.Status);
  Credentials c;
  if (Error err = Decode(resp.Body, c)) return Error::Wrap("container credentials", err);
  out = std::move(c);
  return Error();
}

Error InstanceMetadataCredentials(const Environment& env, std::optional<Credentials>& out, std::string& why) {
  if (text::ToLower(env.Getenv("AWS_EC2_METADATA_DISABLED")) == "true") {
    why = "disabled by AWS_EC2_METADATA_DISABLED";
    return Error();
  }
  std::string base = env.Getenv("AWS_EC2_METADATA_SERVICE_ENDPOINT");
  if (base.empty()) base = kMetadataEndpoint;
  while (base.ends_with('/')) base.pop_back();

  // Off EC2 the token request fails or times out: no credentials here.
  xnet::Header header;
  // The lifetime is in seconds, as the header's name says: 21600 is six hours, far more than the
  // two requests that follow need.
  header.Add("X-aws-ec2-metadata-token-ttl-seconds", kTokenTTL);
  xnet::Response resp;
  if (Error err = Fetch(env, "PUT", base + "/latest/api/token", std::move(header), resp)) {
    why = "token request: " + err.text();
    return Error();
  }
  if (resp.StatusCode != 200 || resp.Body.empty()) {
    why = "token request answered " + resp.Status;
    return Error();
  }
  // Moved out because `resp` is used again for the next two answers.
  const std::string token = std::move(resp.Body);

  // The trailing slash matters twice: this URL lists the role, and the role's name is appended to
  // it for the credentials.
  const std::string roles = base + "/latest/meta-data/iam/security-credentials/";
  // The header was moved from above; clearing it gives it a known empty state before reuse.
  header.Clear();
  header.Add("X-aws-ec2-metadata-token", token);
  if (Error err = Fetch(env, "GET", roles, header, resp)) return Error::Wrap("instance metadata", err);
  // Only the first line counts, less its trailing white space: "app-role\r\nother" gives
  // "app-role". Without a newline the whole body is taken.
  std::string role = resp.Body.substr(0, resp.Body.find('\n'));
  while (!role.empty() && std::isspace(static_cast<unsigned char>(role.back()))) role.pop_back();
  // A 404 or an empty listing means that the instance simply has no role. Other statuses, such as
  // 500, fall through to the error below.
  if (resp.StatusCode == 404 || (resp.StatusCode == 200 && role.empty())) {
    why = "no role attached to the instance";
    return Error();
  }
  if (resp.StatusCode != 200) return Error("instance metadata: " + resp.Status);

  // The role was listed a moment ago, so a 404 here is an error, unlike above.
  if (Error err = Fetch(env, "GET", roles + role, header, resp)) return Error::Wrap("instance metadata", err);
  if (resp.StatusCode != 200) return Error("instance metadata: " + resp.Status);
  Credentials c;
  if (Error err = Decode(resp.Body, c)) return Error::Wrap("instance metadata", err);
  out = std::move(c);
  return Error();
}

}  // namespace lk::aws
