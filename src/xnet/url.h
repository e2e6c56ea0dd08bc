// URL parsing with the rules and error texts of Go's net/url, for proxy URIs
// and request URLs. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace lk::xnet {

struct URL {
  std::string scheme;  // lower case; empty when the text has none
  std::string opaque;  // "x" of "mailto:x" (a scheme without "//" or "/")
  bool hasUser = false;
  std::string user;  // decoded
  bool hasPassword = false;
  std::string password;  // decoded
  std::string host;      // "name", "name:port", "[v6]:port", as written
  std::string path;      // as written (still escaped)
  std::string rawQuery;  // after "?", without it
  std::string fragment;  // after "#", as written

  // The host without port and brackets ("::1" of "[::1]:80").
  std::string Hostname() const;
  // The port text; empty when none is given.
  std::string Port() const;
  // "host:port" for dialing, the port defaulting by scheme (http 80, https
  // 443, socks5 1080); IPv6 hosts in brackets.
  std::string HostPort() const;
  // The path as Go's URL.EscapedPath writes it: as written when that is a
  // valid escaping, else decoded and escaped again ("/a b" → "/a%20b").
  std::string EscapedPath() const;
  // The escaped path (or "/") and "?query" when there is a query.
  std::string RequestURI() const;
  // The URL as text ("scheme://host/path?query#fragment", the path escaped),
  // without the user information.
  std::string String() const;
};

// Parses `raw` as Go's url.Parse does. Errors read `parse "raw": reason`
// (a password in `raw` shown as "xxxxx"),
// e.g. "missing protocol scheme", "first path segment in URL cannot contain
// colon", `invalid port ":x" after host`, "missing ']' in host",
// `invalid character " " in host name`, "net/url: invalid control character
// in URL", "net/url: invalid userinfo", `invalid URL escape "%zz"`.
Error ParseURL(std::string_view raw, URL& out);

// `raw` with the password of its user information ("scheme://user:pass@...")
// replaced by `mask`: "xxxxx" as Go's URL.Redacted shows it, "***" as Go's
// HTTP client writes a request URL into its errors. Works on texts that do
// not parse. Unchanged when there is no password.
std::string RedactPassword(std::string_view raw, std::string_view mask = "xxxxx");

// Go's url.QueryEscape: unreserved bytes (letters, digits, "-_.~") kept,
// space as "+", every other byte as %XX.
std::string QueryEscape(std::string_view s);

// Resolves `ref` (a Location header value) against `base` as Go's
// URL.ResolveReference does; errors as ParseURL.
Error ResolveURL(const URL& base, std::string_view ref, URL& out);

// The context of a request's error as Go's url.Error writes it: the method
// with only its first letter upper case, then the quoted URL with its
// password as "***" (`Post "https://user:***@host/x"`).
std::string RequestErrorPrefix(std::string_view method, std::string_view url);

}  // namespace lk::xnet
