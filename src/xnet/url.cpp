#include "xnet/url.h"

#include <algorithm>
#include <cctype>

#include "core/text.h"

namespace lk::xnet {
namespace {

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }
int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

Error EscapeError(std::string_view s) { return Error("invalid URL escape " + text::Quote(s)); }

enum class Mode { kPath, kHost, kUser, kFragment };

// Checks the escapes of `s` and returns it decoded (or, for paths and
// fragments, only checked: they are kept as written).
Error Unescape(std::string_view s, Mode mode, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return EscapeError(s.substr(i, 3));
      // In a host, escapes stand only for non-ASCII bytes (and "%25" before a zone).
      if (mode == Mode::kHost && Unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") return EscapeError(s.substr(i, 3));
      out += static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
      i += 3;
      continue;
    }
    if (mode == Mode::kHost && static_cast<unsigned char>(c) < 0x80 && !IsAlnum(c) &&
        std::string_view("!$&'()*+,;=:[]<>\"-_.~").find(c) == std::string_view::npos) {
      return Error("invalid character " + text::Quote(std::string_view(&c, 1)) + " in host name");
    }
    out += c;
    ++i;
  }
  if (mode == Mode::kPath || mode == Mode::kFragment) out = std::string(s);
  return Error();
}

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port.front() != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Error ParseHost(std::string_view host, std::string& out) {
  if (host.starts_with('[')) {
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Error("missing ']' in host");
    const std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port)) return Error("invalid port " + text::Quote(colon_port) + " after host");
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view colon_port = host.substr(colon);
    if (!ValidOptionalPort(colon_port)) return Error("invalid port " + text::Quote(colon_port) + " after host");
  }
  return Unescape(host, Mode::kHost, out);
}

bool ValidUserinfo(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return IsAlnum(c) || std::string_view("-._:~!$&'()*+,;=%@").find(c) != std::string_view::npos;
  });
}

Error ParseAuthority(std::string_view authority, URL& u) {
  const size_t at = authority.rfind('@');
  if (Error err = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1), u.host)) return err;
  if (at == std::string_view::npos) return Error();
  const std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return Error("net/url: invalid userinfo");
  u.hasUser = true;
  const size_t colon = userinfo.find(':');
  if (Error err = Unescape(userinfo.substr(0, colon), Mode::kUser, u.user)) return err;
  if (colon != std::string_view::npos) {
    u.hasPassword = true;
    if (Error err = Unescape(userinfo.substr(colon + 1), Mode::kUser, u.password)) return err;
  }
  return Error();
}

// Splits off the scheme; none when the text does not start with one.
Error GetScheme(std::string_view raw, std::string& scheme, std::string_view& rest) {
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (std::isalpha(static_cast<unsigned char>(c))) continue;
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error("missing protocol scheme");
      scheme = std::string(raw.substr(0, i));
      rest = raw.substr(i + 1);
      return Error();
    }
    break;
  }
  scheme.clear();
  rest = raw;
  return Error();
}

Error Parse(std::string_view raw, URL& u) {
  if (std::any_of(raw.begin(), raw.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
    return Error("net/url: invalid control character in URL");
  }
  u = URL{};
  if (raw == "*") {
    u.path = "*";
    return Error();
  }
  std::string_view rest;
  if (Error err = GetScheme(raw, u.scheme, rest)) return err;
  std::transform(u.scheme.begin(), u.scheme.end(), u.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (rest.ends_with('?') && std::count(rest.begin(), rest.end(), '?') == 1) {
    rest.remove_suffix(1);
  } else if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with('/')) {
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      return Error();
    }
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Error("first path segment in URL cannot contain colon");
    }
  }
  if ((!u.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (Error err = ParseAuthority(authority, u)) return err;
  }
  return Unescape(rest, Mode::kPath, u.path);
}

// Go's resolvePath: merges the paths and removes "." and ".." segments.
std::string ResolvePath(const std::string& base, const std::string& ref) {
  std::string full;
  if (ref.empty()) {
    full = base;
  } else if (ref.front() != '/') {
    const size_t slash = base.rfind('/');
    full = (slash == std::string::npos ? std::string() : base.substr(0, slash + 1)) + ref;
  } else {
    full = ref;
  }
  if (full.empty()) return "";
  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  while (found) {
    const size_t slash = remaining.find('/');
    found = slash != std::string_view::npos;
    elem = remaining.substr(0, slash);
    remaining = found ? remaining.substr(slash + 1) : std::string_view();
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      const std::string str = dst.substr(1);
      const size_t index = str.rfind('/');
      dst = "/";
      if (index == std::string::npos) {
        first = true;
      } else {
        dst += str.substr(0, index);
      }
    } else {
      if (!first) dst += '/';
      dst += elem;
      first = false;
    }
  }
  if (elem == "." || elem == "..") dst += '/';
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

// Go's shouldEscape in path mode: everything but letters, digits,
// "-_.~" and "$&+,/:;=@".
bool PathNeedsEscape(char c) {
  return !IsAlnum(c) && std::string_view("-_.~$&+,/:;=@").find(c) == std::string_view::npos;
}

// Go's validEncoded in path mode.
bool ValidEncodedPath(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::string_view("!$&'()*+,;=:@[]%").find(c) != std::string_view::npos || !PathNeedsEscape(c);
  });
}

}  // namespace

std::string URL::EscapedPath() const {
  if (ValidEncodedPath(path)) return path;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string decoded;
  for (size_t i = 0; i < path.size(); ++i) {
    // Parse has checked every escape.
    if (path[i] == '%' && i + 2 < path.size()) {
      decoded += static_cast<char>(Unhex(path[i + 1]) << 4 | Unhex(path[i + 2]));
      i += 2;
    } else {
      decoded += path[i];
    }
  }
  std::string out;
  for (const char c : decoded) {
    if (PathNeedsEscape(c)) {
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string URL::Hostname() const {
  std::string_view h = host;
  if (const size_t colon = h.rfind(':'); colon != std::string_view::npos && ValidOptionalPort(h.substr(colon))) {
    h = h.substr(0, colon);
  }
  if (h.starts_with('[') && h.ends_with(']')) h = h.substr(1, h.size() - 2);
  return std::string(h);
}

std::string URL::Port() const {
  const size_t colon = host.rfind(':');
  if (colon == std::string::npos || !ValidOptionalPort(std::string_view(host).substr(colon))) return "";
  return host.substr(colon + 1);
}

std::string URL::HostPort() const {
  std::string port = Port();
  if (port.empty()) {
    if (scheme == "http") port = "80";
    if (scheme == "https") port = "443";
    if (scheme == "socks5" || scheme == "socks5h") port = "1080";
  }
  const std::string name = Hostname();
  return (name.find(':') != std::string::npos ? "[" + name + "]" : name) + ":" + port;
}

std::string URL::RequestURI() const {
  std::string out = !opaque.empty() ? opaque : path.empty() ? "/" : EscapedPath();
  if (!rawQuery.empty()) out += "?" + rawQuery;
  return out;
}

std::string URL::String() const {
  std::string out;
  if (!scheme.empty()) out = scheme + ":";
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty()) out += "//" + host;
    const std::string p = EscapedPath();
    if (!p.empty() && p.front() != '/' && !host.empty()) out += '/';
    out += p;
  }
  if (!rawQuery.empty()) out += "?" + rawQuery;
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

Error ParseURL(std::string_view raw, URL& out) {
  const size_t hash = raw.find('#');
  const std::string_view u = raw.substr(0, hash);
  URL parsed;
  if (Error err = Parse(u, parsed)) return Error("parse " + text::Quote(RedactPassword(u)) + ": " + err.text());
  if (hash != std::string_view::npos) {
    if (Error err = Unescape(raw.substr(hash + 1), Mode::kFragment, parsed.fragment)) {
      return Error("parse " + text::Quote(RedactPassword(raw)) + ": " + err.text());
    }
  }
  out = std::move(parsed);
  return Error();
}

Error ResolveURL(const URL& base, std::string_view ref, URL& out) {
  URL r;
  if (Error err = ParseURL(ref, r)) return err;
  URL u = r;
  if (r.scheme.empty()) u.scheme = base.scheme;
  if (!r.scheme.empty() || !r.host.empty() || r.hasUser) {
    u.path = ResolvePath(r.path, "");
  } else if (!r.opaque.empty()) {
    u.hasUser = u.hasPassword = false;
    u.user.clear();
    u.password.clear();
    u.host.clear();
    u.path.clear();
  } else {
    if (r.path.empty() && r.rawQuery.empty()) {
      u.rawQuery = base.rawQuery;
      if (r.fragment.empty()) u.fragment = base.fragment;
    }
    u.host = base.host;
    u.hasUser = base.hasUser;
    u.user = base.user;
    u.hasPassword = base.hasPassword;
    u.password = base.password;
    u.path = ResolvePath(base.path, r.path);
  }
  out = std::move(u);
  return Error();
}

std::string QueryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string RequestErrorPrefix(std::string_view method, std::string_view url) {
  std::string op(method);
  for (size_t i = 1; i < op.size(); ++i) op[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(op[i])));
  return op + " " + text::Quote(RedactPassword(url, "***"));
}

std::string RedactPassword(std::string_view raw, std::string_view mask) {
  const size_t scheme = raw.find("://");
  if (scheme == std::string_view::npos) return std::string(raw);
  const size_t start = scheme + 3;
  const size_t end = std::min(raw.find_first_of("/?#", start), raw.size());
  const size_t at = raw.substr(0, end).rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(raw);
  const size_t colon = raw.substr(0, at).find(':', start);
  if (colon == std::string_view::npos) return std::string(raw);
  return std::string(raw.substr(0, colon + 1)) + std::string(mask) + std::string(raw.substr(at));
}

}  // namespace lk::xnet
