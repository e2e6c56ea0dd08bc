// The query digest: turns the text of a database query into a normalised
// form (literals become "?", white space collapses, words are lower-cased,
// value lists fold) and, in the same pass, collects the block comments of the
// query and the name-value tags written in them.
//
// Thread safety: Digest and GetVerb are reentrant; each call works on its own
// buffer and reads the process-wide settings (settings.h) once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lk::digest {

// The comment-collection mode bit: block comments are gathered into
// Result::comments. Other mode bits are accepted and ignored.
inline constexpr uint32_t kCollectComments = 0x1000;

// One name-value pair found in a comment, both scrubbed to [a-z0-9_].
struct Tag {
  std::string Name;
  std::string Value;
  bool operator==(const Tag &) const = default;
};

struct Result {
  std::string digest;
  std::string verb;
  std::vector<Tag> tags;
  // The collected comment bodies as "/* body1 body2 */"; "" when none (or
  // when kCollectComments is not set).
  std::string comments;
  // The query was longer than the maximum length.
  bool truncated = false;
};

// Digests `query` in place: the digest is written over the query's first
// bytes (the result holds a copy), and bytes above 126 within the digested
// part (the maximum length plus 63 bytes of look-ahead) become spaces; bytes
// beyond that part are neither read nor changed.
// `delimiters`: when given and its first element is not empty, that element
// replaces the tag delimiters setting for this call.
// Any byte sequence is accepted; no error is reported.
Result Digest(std::string &query, uint32_t mode, const std::vector<std::string> *delimiters = nullptr);

// The statement verb of a digest: its first run of lower-case letters (and
// "_" after the first), past space-like bytes, "(" and "/*!...*/"; "" when the
// digest starts with anything else.
std::string GetVerb(std::string_view digest);

}  // namespace lk::digest
