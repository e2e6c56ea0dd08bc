/*
 * Recognises the shape of a connection error from its text alone. ReadConnError tries the request
 * form first, then the network operation form, and returns the text after the matched head as the
 * cause. ErrorTypeName turns the shape into a type name.
 */
#include "agents/dbcommon/conn_error.h"

#include <algorithm>
#include <array>

namespace lk::common {
namespace {

// Only these words count as an operation, so a text such as "open x: y" isn't taken for a network
// error.
constexpr std::array<std::string_view, 8> kOps = {"dial",   "read", "write", "listen",
                                                  "accept", "close", "set",  "proxyconnect"};
constexpr std::array<std::string_view, 12> kNets = {"tcp", "tcp4",  "tcp6",  "udp",      "udp4",      "udp6",
                                                    "ip",  "ip4",   "ip6",   "unix",     "unixgram",  "unixpacket"};

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Takes the leading word made of `ok` characters off `s`.
template <class Pred>
std::string_view TakeWord(std::string_view& s, Pred ok) {
  size_t n = 0;
  while (n < s.size() && ok(s[n])) ++n;
  const std::string_view w = s.substr(0, n);
  s.remove_prefix(n);
  return w;
}

// Leaves `s` untouched on a mismatch, so a caller can go on to try another prefix.
bool TakePrefix(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// `Op "url": cause`: a word of letters, a space, a %q-quoted text, ": ".
bool ReadRequest(std::string_view s, std::string& cause) {
  if (TakeWord(s, IsLetter).empty() || !TakePrefix(s, " \"")) return false;
  size_t i = 0;
  for (; i < s.size() && s[i] != '"'; ++i) {
    // In `Get "a\"b": x` the quote after the backslash is skipped and the one after b ends the
    // text. A backslash at the very end moves i past the size, which the check below covers.
    if (s[i] == '\\') ++i;  // an escaped character, the quote included
  }
  if (i >= s.size()) return false;
  s.remove_prefix(i + 1);
  if (!TakePrefix(s, ": ") || s.empty()) return false;
  cause = std::string(s);
  return true;
}

// `op net[ addr]: cause`, where addr is "a:port" or "src->dst" without spaces.
bool ReadNetOp(std::string_view s, std::string& cause) {
  const std::string_view op = TakeWord(s, IsLetter);
  if (std::find(kOps.begin(), kOps.end(), op) == kOps.end() || !TakePrefix(s, " ")) return false;
  const std::string_view net = TakeWord(s, [](char c) { return c != ' ' && c != ':'; });
  if (std::find(kNets.begin(), kNets.end(), net) == kNets.end()) return false;
  if (TakePrefix(s, " ")) {
    const std::string_view addr = TakeWord(s, [](char c) { return c != ' '; });
    if (addr.size() < 2 || addr.back() != ':' || !TakePrefix(s, " ")) return false;
  } else if (!TakePrefix(s, ": ")) {
    return false;
  }
  if (s.empty()) return false;
  cause = std::string(s);
  return true;
}

}  // namespace

ConnErrorShape ReadConnError(const Error& err) {
  ConnErrorShape out;
  if (!err) return out;
  // A failed reader leaves the cause unset, so the second one starts clean.
  if (ReadRequest(err.text(), out.cause)) {
    out.kind = ConnErrorKind::kRequest;
  } else if (ReadNetOp(err.text(), out.cause)) {
    out.kind = ConnErrorKind::kNetOp;
  }
  return out;
}

// A text shorter than the prefix compares unequal.
bool IsLookupError(std::string_view text) { return text.substr(0, 7) == "lookup "; }

std::string_view ErrorTypeName(const Error& err) {
  if (!err) return "<nil>";
  switch (ReadConnError(err).kind) {
    case ConnErrorKind::kRequest:
      return "*url.Error";
    case ConnErrorKind::kNetOp:
      return "*net.OpError";
    case ConnErrorKind::kOther:
      break;
  }
  return "lk::Error";
}

}  // namespace lk::common
