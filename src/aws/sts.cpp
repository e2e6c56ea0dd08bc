/*
 * Obtains temporary role credentials by posting a form and picking the answer out of the XML with
 * a small string scanner instead of a full parser. The two role requests differ in their
 * parameters and in whether they pass a signer; Call does the rest, from finding the endpoint to
 * decoding. A 200 answer goes to DecodeStsCredentials, any other status to StsStatusText, and both
 * read elements through ElementText. The caller's credentials are replaced only once all three
 * parts have been found.
 */
#include "aws/sts.h"

#include "aws/service.h"
#include "aws/shared_config.h"
#include "core/text.h"

namespace lk::aws {
namespace {

// The content of the first element `name` ("<name>" or "<name attr=..>"),
// false when there is none or it does not end. Enough for STS's answers,
// which nest no element inside one of the same name.
bool Element(std::string_view xml, std::string_view name, std::string_view& inner) {
  const std::string open = "<" + std::string(name);
  for (size_t at = xml.find(open); at != std::string_view::npos; at = xml.find(open, at + 1)) {
    size_t after = at + open.size();
    if (after >= xml.size()) return false;
    const char c = xml[after];
    // The match may be the start of a longer name: looking for Error also hits "<ErrorResponse>",
    // where the next character is R, so the search moves on.
    if (c != '>' && c != '/' && c != ' ' && c != '\t' && c != '\r' && c != '\n') continue;
    const size_t close = xml.find('>', after);
    if (close == std::string_view::npos) return false;
    // A self-closed element counts as found, with empty content.
    if (xml[close - 1] == '/') {  // <name/>
      inner = {};
      return true;
    }
    const size_t end = xml.find("</" + std::string(name) + ">", close + 1);
    if (end == std::string_view::npos) return false;
    inner = xml.substr(close + 1, end - close - 1);
    return true;
  }
  return false;
}

// Character data with the five named entities and numeric references
// decoded; false on a reference that is not one of them.
bool Unescape(std::string_view s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    const size_t semi = s.find(';', i);
    // The distance limit stops a stray ampersand from pairing with a semicolon far away; the
    // highest code point, "&#x10FFFF;", needs a distance of 9.
    if (semi == std::string_view::npos || semi - i > 12) return false;
    const std::string_view ref = s.substr(i + 1, semi - i - 1);
    // Resumes after the semicolon and does not rescan the output, so "&amp;lt;" becomes "&lt;" and
    // not "<".
    i = semi;
    if (ref == "amp") out += '&';
    else if (ref == "lt") out += '<';
    else if (ref == "gt") out += '>';
    else if (ref == "quot") out += '"';
    else if (ref == "apos") out += '\'';
    else if (ref.starts_with('#') && ref.size() > 1) {
      // For "&#x41;" the reference is "#x41": two characters are skipped and 41 in base 16 gives
      // 65, the letter A. "&#65;" skips one and is read in base 10.
      const bool hex = ref[1] == 'x';
      int64_t r = 0;
      if (text::ParseInt(ref.substr(hex ? 2 : 1), hex ? 16 : 10, 32, r) || r <= 0 || r > 0x10FFFF) return false;
      text::AppendRune(out, static_cast<uint32_t>(r));
    } else {
      return false;
    }
  }
  return true;
}

// The decoded text of element `name` inside `xml`; false when absent.
bool ElementText(std::string_view xml, std::string_view name, std::string& out) {
  std::string_view inner;
  // Trimming comes before decoding, so layout whitespace goes but whitespace written as a
  // reference stays.
  return Element(xml, name, inner) && Unescape(text::TrimSpace(inner), out);
}

// A form value pair "&Name=value", escaped as forms are.
void AddParam(std::string& form, std::string_view name, std::string_view value) {
  // An empty value sends no parameter at all, which is how an unset durationSeconds or externalId
  // stays out of the form.
  if (value.empty()) return;
  form += "&" + std::string(name) + "=" + xnet::QueryEscape(value);
}

std::string SessionName(const Environment& env, const RoleSession& role) {
  if (!role.sessionName.empty()) return role.sessionName;
  return std::to_string(env.clock->Now().time_since_epoch().count());
}

// Sends one action's form, signed with `signer` when given, and decodes
// the credentials of its answer.
Error Call(const Environment& env, std::string_view region, const std::string& action, const std::string& form,
           const Credentials* signer, Credentials& out) {
  const std::string what = "sts " + action;
  xnet::URL endpoint;
  if (Error err = ParseEndpoint("sts", ServiceEndpoint(env, "sts", region), endpoint)) return err;
  SigningRequest sr = PostRequest(endpoint, {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}},
                                  "Action=" + action + "&Version=2011-06-15" + form);
  // The form is complete by now, as the signature covers it. Without a signer, the token inside
  // the form is what proves the caller's identity.
  if (signer) Sign(*signer, region, "sts", env.clock->Now(), sr);
  xnet::Response resp;
  if (Error err = Send(*env.Service, endpoint, sr, env.RequestTimeout, kMaxStsReplyBytes, resp)) {
    return Error::Wrap(what, err);
  }
  if (resp.StatusCode != 200) return Error(what + ": " + StsStatusText(resp));
  if (Error err = DecodeStsCredentials(resp.Body, out)) return Error::Wrap(what, err);
  return Error();
}

}  // namespace

Error DecodeStsCredentials(std::string_view xml, Credentials& out) {
  std::string_view creds;
  // Narrows the search to this element, so the members cannot be picked up from elsewhere in the
  // answer.
  if (!Element(xml, "Credentials", creds)) return Error("answer without Credentials");
  Credentials c;
  const std::pair<const char*, std::string*> members[] = {
      {"AccessKeyId", &c.AccessKeyId}, {"SecretAccessKey", &c.SecretAccessKey}, {"SessionToken", &c.SessionToken}};
  for (const auto& [name, field] : members) {
    // An element that is present but empty is refused like a missing one, because temporary
    // credentials work only with all three parts.
    if (!ElementText(creds, name, *field) || field->empty()) return Error(std::string("answer without ") + name);
  }
  out = std::move(c);
  return Error();
}

std::string StsStatusText(const xnet::Response& resp) {
  std::string out = resp.Status;
  std::string_view err;
  if (!Element(resp.Body, "Error", err)) return out;
  for (const char* name : {"Code", "Message"}) {
    std::string value;
    // Code and Message are taken independently, so an answer with just one of them still adds it.
    if (ElementText(err, name, value) && !value.empty()) out += ": " + value;
  }
  return out;
}

Error AssumeRoleWithWebIdentity(const Environment& env, std::string_view region, const RoleSession& role,
                                const std::string& token, Credentials& out) {
  std::string form;
  AddParam(form, "RoleArn", role.roleArn);
  AddParam(form, "RoleSessionName", SessionName(env, role));
  AddParam(form, "WebIdentityToken", token);
  AddParam(form, "DurationSeconds", role.durationSeconds);
  // Needs no credentials beforehand, hence the null signer; role.externalId is not sent here.
  return Call(env, region, "AssumeRoleWithWebIdentity", form, nullptr, out);
}

Error AssumeRole(const Environment& env, std::string_view region, const RoleSession& role,
                 const Credentials& source, Credentials& out) {
  std::string form;
  AddParam(form, "RoleArn", role.roleArn);
  AddParam(form, "RoleSessionName", SessionName(env, role));
  AddParam(form, "ExternalId", role.externalId);
  AddParam(form, "DurationSeconds", role.durationSeconds);
  return Call(env, region, "AssumeRole", form, &source, out);
}

}  // namespace lk::aws
