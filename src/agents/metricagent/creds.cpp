/*
 * Loads connection parameters from a JSON file into a map keyed by host and port, and finds the
 * entry that best fits an address. newCredsContainer reads the whole file and passes the text to
 * Decode, which stores a flat object under "*:*" or hands an object with nested objects to
 * DecodeNested. A failure while reading or decoding leaves the resulting container empty. Lookups
 * then scan the map and score each fitting entry by how many of its two fields needed a wildcard.
 */
#include "agents/metricagent/creds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <simdjson.h>

#include <fmt/format.h>

#include "agents/dbcommon/binding.h"
#include "core/json/decode.h"
#include "core/text.h"
#include "log/log.h"

namespace lk::metricagent {
namespace {

// Reads the whole file, warning when its mode lets group or others in.
Error ReadCredsFile(const std::string& path, std::string& data) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error("open " + path + ": " + text::ErrnoText(errno));
  struct stat st {};
  // fstat on the open descriptor describes the very file being read, even if the path is replaced
  // meanwhile. Mode 0640 & 077 leaves 040, so it warns; 0600 leaves 0.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
    log::Warnf("credentials file {} has mode {:04o}: group or others may access it; it should be 0600",
               text::Quote(path), st.st_mode & 07777);
  }
  char buf[16384];
  Error err;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The text is built before close, which may change errno.
      err = Error("read " + path + ": " + text::ErrnoText(errno));
      break;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return err;
}

// A flat object of texts into `out`; null members read as empty texts.
// `where` names the object in errors: "" (the whole file) or `"h:1".`.
Error DecodeTexts(simdjson::dom::object o, const std::string& where, Params& out) {
  for (auto [key, value] : o) {
    std::string_view s;
    if (value.is_null()) {
      out[std::string(key)].clear();
    } else if (value.get_string().get(s)) {
      return Error("member " + where + text::Quote(key) + ": " + json::ValueTypeError(value, "string").text());
    } else {
      out[std::string(key)] = std::string(s);
    }
  }
  return Error();
}

// One object member is enough to select the nested form, so a text beside it, as in
// {"user":"a","h:1":{}}, then fails as a member of the wrong kind. Without one, as in
// {"h:1":null}, the file reads as flat.
bool HasObjectMember(simdjson::dom::object o) {
  for (auto [key, value] : o) {
    if (value.is_object()) return true;
  }
  return false;
}

// The nested form: "host:port" members holding flat objects of texts.
Error DecodeNested(simdjson::dom::object o, credsContainer& c) {
  std::vector<std::pair<std::string, Params>> members;
  for (auto [key, value] : o) {
    Params p;
    simdjson::dom::object inner;
    if (value.is_null()) {
      // No parameters for this address.
    } else if (value.get_object().get(inner)) {
      return Error("member " + text::Quote(key) + ": " +
                   json::ValueTypeError(value, "map[string]string").text());
    } else if (Error err = DecodeTexts(inner, text::Quote(key) + ".", p)) {
      return err;
    }
    members.emplace_back(std::string(key), std::move(p));
  }
  for (auto& [name, p] : members) {
    HostPort hp;
    if (Error err = GetHostPortFromBinding(name, hp.host, hp.port)) {
      return Error(fmt::format("invalid host:port {} ({})", text::Quote(name), err.text()));
    }
    // Two names that split into the same host and port share one key; the later member in the file
    // replaces the earlier.
    c.credentials[hp] = std::move(p);
  }
  return Error();
}

// Blank text succeeds and adds no entry, whereas {} adds an empty set under "*:*", which fits
// every address.
Error Decode(std::string_view text, credsContainer& c) {
  text = text::TrimSpace(text);
  if (text.empty()) return Error();
  if (text.front() != '{') return Error("invalid json (does not start with '{')");
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (Error err = json::Parse(parser, text, root)) return err;
  simdjson::dom::object o;
  if (root.get_object().get(o)) return json::ValueTypeError(root, "map[string]string");
  if (!HasObjectMember(o)) {
    Params flat;
    if (Error err = DecodeTexts(o, "", flat)) return err;
    c.credentials[HostPort{"*", "*"}] = std::move(flat);
    return Error();
  }
  credsContainer nested;
  if (Error err = DecodeNested(o, nested)) return err;
  c = std::move(nested);
  return Error();
}

}  // namespace

std::optional<Params> credsContainer::GetCredsForHostPort(const HostPort& hp) const {
  const Params* best = nullptr;
  // One above the worst score, 2, so the first fitting entry is taken. For db1:5432, "*:*" scores
  // 2 and "db1:*" scores 1, so the latter wins; the strict comparison below keeps the earlier
  // entry on a tie.
  int bestScore = 3;
  for (const auto& [key, params] : credentials) {
    const bool hostExact = key.host == hp.host;
    const bool portExact = key.port == hp.port;
    const bool hostMatch = hostExact || key.host == "*" || hp.host == "*";
    const bool portMatch = portExact || key.port == "*" || hp.port == "*";
    if (!hostMatch || !portMatch) continue;
    const int score = (hostExact ? 0 : 1) + (portExact ? 0 : 1);
    if (score < bestScore) {
      bestScore = score;
      best = &params;
    }
  }
  if (best == nullptr) return std::nullopt;
  return *best;
}

std::string credsContainer::String() const {
  std::vector<std::string> items;
  for (const auto& [key, params] : credentials) items.push_back(key.host + ":" + key.port + KeyList(params));
  return text::FormatList(items);
}

Error newCredsContainer(const std::string& path, std::unique_ptr<CredsContainer>& out) {
  auto c = std::make_unique<credsContainer>();
  Error err;
  if (!path.empty()) {
    std::string data;
    err = ReadCredsFile(path, data);
    if (!err) {
      err = Decode(data, *c);
      if (err) c->credentials.clear();
    }
  }
  out = std::move(c);
  return err;
}

std::string KeyList(const Params& p) {
  std::string out = "(";
  bool first = true;
  for (const auto& [k, v] : p) {
    if (!first) out += ',';
    first = false;
    out += k;
    if (v.empty()) out += '*';
  }
  return out + ')';
}

}  // namespace lk::metricagent
