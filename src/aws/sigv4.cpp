/*
 * Signs requests with AWS Signature Version 4. Sign adds the date and session token headers and
 * calls Compute, which reduces the request to a canonical text, hashes that into the string to
 * sign and signs it with a key derived from the secret. The service repeats the same steps on what
 * it receives, so every byte of the canonical form counts. The date, region and service must be
 * the same in the scope and in the key. The OpenSSL calls throw if they fail.
 */
#include "aws/sigv4.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <stdexcept>

#include "core/text.h"

namespace lk::aws {
namespace {

constexpr char kAlgorithm[] = "AWS4-HMAC-SHA256";

// Lower case, as the signature format demands for hashes and signatures; Escape uses upper case
// for its own digits.
std::string Hex(const unsigned char* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

// HMAC-SHA256 of `data` under `key`, as raw bytes.
std::string Hmac(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len)) {
    throw std::runtime_error("HMAC-SHA256 failed");
  }
  std::string out(reinterpret_cast<const char*>(mac), len);
  OPENSSL_cleanse(mac, sizeof mac);
  return out;
}

// Wipes a key on every way out.
struct Wiped {
  std::string key;
  // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about to
  // be freed.
  ~Wiped() { OPENSSL_cleanse(key.data(), key.size()); }
};

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// RFC 3986 escaping: unreserved bytes kept, every other byte as %XX.
std::string Escape(std::string_view s) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Taken as unsigned, so that bytes from 0x80 up give table indexes of 8 to 15 and not negative
  // ones.
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

// Normalises the path before escaping each segment: "/a/./b/../c/" drops ".", lets ".." remove
// "b", and gives "/a/c/". A ".." at the root is ignored, an empty path becomes "/", and a trailing
// slash is kept.
std::string CanonicalURI(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view seg = path.substr(start, end - start);
    start = end + 1;
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
      continue;
    }
    segments.push_back(seg);
  }
  std::string out;
  for (std::string_view seg : segments) out += "/" + Escape(seg);
  if (out.empty() || path.ends_with('/')) out += '/';
  return out;
}

// Parameters are sorted by name and then value, and a name without '=' gets an empty value:
// "b=2&a&a=1" becomes "a=&a=1&b=2".
std::string CanonicalQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> params;
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view piece = query.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    const size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      params.emplace_back(Escape(piece), "");
    } else {
      params.emplace_back(Escape(piece.substr(0, eq)), Escape(piece.substr(eq + 1)));
    }
  }
  // Sorting comes after escaping because the order is defined over the encoded bytes.
  std::sort(params.begin(), params.end());
  std::string out;
  for (const auto& [name, value] : params) {
    if (!out.empty()) out += '&';
    out += name + "=" + value;
  }
  return out;
}

// A field value trimmed, with every run of spaces as one space.
std::string CanonicalValue(std::string_view v) {
  std::string out;
  bool space = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      space = true;
      continue;
    }
    // A pending space is written only when another character follows, which drops trailing blanks;
    // the test on `out` drops leading ones.
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

}  // namespace

std::string Sha256Hex(std::string_view data) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), d, &len, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return Hex(d, len);
}

// Formats the time in UTC, whole seconds only. The first eight characters are the day, which
// CredentialScope and SignatureHex cut out again.
std::string AmzDate(TimePoint t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

std::string CanonicalRequest(const SigningRequest& req, std::string& signedHeaders) {
  // The map gives both the order and the merging: "X-A: 1" and "x-a: 2" become the single line
  // "x-a:1,2".
  std::map<std::string, std::string> fields;  // sorted by lower-case name
  for (const auto& [name, value] : req.headers) {
    std::string& joined = fields[text::ToLower(name)];
    if (!joined.empty()) joined += ',';
    joined += CanonicalValue(value);
  }
  std::string canonicalHeaders;
  signedHeaders.clear();
  for (const auto& [name, value] : fields) {
    canonicalHeaders += name + ":" + value + "\n";
    if (!signedHeaders.empty()) signedHeaders += ';';
    signedHeaders += name;
  }
  // Each header line already ends in a newline, so the extra one here makes the blank line that
  // the format requires before the signed names.
  return req.method + "\n" + CanonicalURI(req.path) + "\n" + CanonicalQuery(req.query) + "\n" + canonicalHeaders +
         "\n" + signedHeaders + "\n" + Sha256Hex(req.body);
}

std::string CredentialScope(std::string_view amzDate, std::string_view region, std::string_view service) {
  return std::string(amzDate.substr(0, 8)) + "/" + std::string(region) + "/" + std::string(service) + "/aws4_request";
}

std::string StringToSign(std::string_view amzDate, std::string_view scope, std::string_view canonicalRequest) {
  return std::string(kAlgorithm) + "\n" + std::string(amzDate) + "\n" + std::string(scope) + "\n" +
         Sha256Hex(canonicalRequest);
}

std::string SignatureHex(const Credentials& creds, std::string_view amzDate, std::string_view region,
                         std::string_view service, std::string_view stringToSign) {
  // Derives the signing key as a chain: "AWS4" plus the secret keys an HMAC of the day, that
  // result keys the region, then the service, then "aws4_request". The final key therefore holds
  // only for one day, region and service.
  Wiped key{"AWS4" + creds.SecretAccessKey};
  for (std::string_view part : {amzDate.substr(0, 8), region, service, std::string_view("aws4_request")}) {
    Wiped next{Hmac(key.key, part)};
    // The swap leaves the previous key in `next`, whose destructor wipes it at the end of each
    // pass.
    std::swap(key.key, next.key);
  }
  const std::string mac = Hmac(key.key, stringToSign);
  return Hex(reinterpret_cast<const unsigned char*>(mac.data()), mac.size());
}

// Leaves the request unchanged and signs every header it finds there, so X-Amz-Date has to be
// present already and carry this same amzDate.
Signature Compute(const Credentials& creds, std::string_view region, std::string_view service,
                  std::string_view amzDate, const SigningRequest& req) {
  Signature sig;
  std::string signedHeaders;
  sig.canonicalRequest = CanonicalRequest(req, signedHeaders);
  const std::string scope = CredentialScope(amzDate, region, service);
  sig.stringToSign = StringToSign(amzDate, scope, sig.canonicalRequest);
  sig.authorization = std::string(kAlgorithm) + " Credential=" + creds.AccessKeyId + "/" + scope +
                      ", SignedHeaders=" + signedHeaders +
                      ", Signature=" + SignatureHex(creds, amzDate, region, service, sig.stringToSign);
  return sig;
}

// The order matters: date and token go in before Compute so that the signature covers them, and
// Authorization goes in after, since it cannot sign itself. Call it once per request, as a second
// call would add the headers again and sign the first Authorization too.
Signature Sign(const Credentials& creds, std::string_view region, std::string_view service, TimePoint now,
               SigningRequest& req) {
  const std::string amzDate = AmzDate(now);
  req.headers.emplace_back("X-Amz-Date", amzDate);
  if (!creds.SessionToken.empty()) req.headers.emplace_back("X-Amz-Security-Token", creds.SessionToken);
  Signature sig = Compute(creds, region, service, amzDate, req);
  req.headers.emplace_back("Authorization", sig.authorization);
  return sig;
}

}  // namespace lk::aws
