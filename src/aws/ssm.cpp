/*
 * Fetches one page of parameters per call by posting a signed JSON request and decoding the reply.
 * GetParametersByPath checks the status before any decoding, because an error reply has a
 * different shape and goes to StatusError instead. The decoder fills its page piece by piece, so
 * the client gives it a local one and hands that over only after the whole reply has decoded.
 */
#include "aws/ssm.h"

#include <simdjson.h>

#include "aws/service.h"
#include "core/json/decode.h"
#include "core/json/writer.h"

namespace lk::aws {
namespace {

constexpr char kOperation[] = "ssm GetParametersByPath: ";

bool Blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

Error Invalid(const std::string& what) { return Error(kOperation + what); }

// A member that is a string, absent or null; anything else is named by its
// place and kind only.
Error StringMember(simdjson::dom::object o, std::string_view key, const std::string& where, std::string& out) {
  simdjson::dom::element e;
  // Success with `out` untouched, so an absent member leaves the field at its default.
  if (!json::Find(o, key, e)) return Error();
  std::string_view s;
  if (e.get_string().get(s)) {
    return Invalid("reply member " + where + " is " + std::string(json::KindOf(e)) + ", not string");
  }
  out.assign(s);
  return Error();
}

// The error code of a JSON protocol error: "ns#Name:extra" is "Name".
std::string ErrorCode(std::string_view type) {
  // The namespace goes first, so a colon inside it cannot cut the name short. Text with neither
  // mark comes back whole.
  if (const size_t hash = type.find('#'); hash != std::string_view::npos) type.remove_prefix(hash + 1);
  return std::string(type.substr(0, type.find(':')));
}

// "ssm GetParametersByPath: 400 Bad Request: AccessDeniedException: ...",
// the type and message taken from the reply when it has them.
Error StatusError(const xnet::Response& resp) {
  std::string text = kOperation + resp.Status;
  simdjson::dom::parser parser;
  simdjson::dom::object o;
  // simdjson's get returns an error code, zero for success, hence the negations. A body that is
  // blank or not a JSON object leaves the text at the status alone.
  if (!Blank(resp.Body) && !parser.parse(resp.Body.data(), resp.Body.size()).get(o)) {
    std::string_view type, message;
    if (!o["__type"].get(type) && !type.empty()) text += ": " + ErrorCode(type);
    // The second spelling is looked up only when the first is absent or not a string.
    if ((!o["message"].get(message) || !o["Message"].get(message)) && !message.empty()) {
      text += ": " + std::string(message);
    }
  }
  return Error(text);
}

}  // namespace

std::string GetParametersByPathBody(const std::string& path, const std::string& next_token) {
  json::Writer w;
  w.BeginObject();
  w.Key("Path").String(path);
  w.Key("Recursive").Bool(false);
  w.Key("WithDecryption").Bool(true);
  if (!next_token.empty()) w.Key("NextToken").String(next_token);
  w.EndObject();
  return w.str();
}

Error DecodeGetParametersByPath(std::string_view body, config::ParameterPage& page) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (Error err = json::Parse(parser, body, root)) return Invalid("reply is not valid JSON: " + err.text());
  simdjson::dom::object o;
  if (root.get_object().get(o)) return Invalid("reply is " + std::string(json::KindOf(root)) + ", not object");
  // Drops whatever the caller's page held. An error past this point can leave the page partly
  // filled.
  page = config::ParameterPage{};
  simdjson::dom::element params;
  if (json::Find(o, "Parameters", params)) {
    simdjson::dom::array list;
    if (params.get_array().get(list)) {
      return Invalid("reply member Parameters is " + std::string(json::KindOf(params)) + ", not array");
    }
    size_t i = 0;
    for (simdjson::dom::element item : list) {
      // Counts from zero and advances for null entries too: a bad value in the third entry is
      // reported as Parameters[2].Value.
      const std::string where = "Parameters[" + std::to_string(i++) + "]";
      config::Parameter p;
      // A null entry still takes its place in the page, as an empty parameter.
      if (item.is_null()) {
        page.Parameters.push_back(std::move(p));
        continue;
      }
      simdjson::dom::object po;
      if (item.get_object().get(po)) {
        return Invalid("reply member " + where + " is " + std::string(json::KindOf(item)) + ", not object");
      }
      if (Error err = StringMember(po, "Name", where + ".Name", p.Name)) return err;
      if (Error err = StringMember(po, "Value", where + ".Value", p.Value)) return err;
      page.Parameters.push_back(std::move(p));
    }
  }
  return StringMember(o, "NextToken", "NextToken", page.NextToken);
}

Error SsmClient::GetParametersByPath(const std::string& path, const std::string& next_token,
                                     std::optional<config::ParameterPage>& page) {
  page.reset();
  SigningRequest sr = PostRequest(
      s_.endpoint,
      {{"Content-Type", "application/x-amz-json-1.1"}, {"X-Amz-Target", "AmazonSSM.GetParametersByPath"}},
      GetParametersByPathBody(path, next_token));
  // The signature covers the headers and the body, so both must be final here and stay unchanged
  // until Send.
  Sign(s_.creds, s_.region, "ssm", s_.clock->Now(), sr);
  xnet::Response resp;
  if (Error err = Send(*s_.transport, s_.endpoint, sr, s_.timeout, kMaxReplyBytes, resp)) return err;
  if (resp.StatusCode != 200) return StatusError(resp);
  if (Blank(resp.Body)) return Error();
  config::ParameterPage decoded;
  if (Error err = DecodeGetParametersByPath(resp.Body, decoded)) return err;
  page = std::move(decoded);
  return Error();
}

}  // namespace lk::aws
