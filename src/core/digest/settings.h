// The query digest's settings: filled at start-up from the agent's
// query-text options, read by every Digest call.
//
// Thread safety: every function is thread-safe. One mutex guards the whole
// record. A digest takes a consistent copy with CurrentSettings (one lock,
// no allocation: the parts are shared and immutable) and asks TagAllowed for
// each tag it finds, so the tag lists may be replaced while digests run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest/regexp.h"
#include "core/error.h"

namespace lk::digest {

inline constexpr size_t kDefaultMaxLength = 2048;
inline constexpr size_t kMaxLengthLimit = 65000;

// The statement kinds that column stripping knows.
enum class Verb { kInsert, kSelect, kUpdate };

struct Settings {
  // How many bytes of a query are digested.
  size_t maxLength = kDefaultMaxLength;
  // Texts after whose first occurrence the digest is cut, in list order.
  // Never null.
  std::shared_ptr<const std::vector<std::string>> stopwords;
  // Per Verb: the expression that switches column stripping on; null: off.
  std::array<Regexp, 3> strip;
  // Literal protection: every word, or the words that `protect` matches
  // (null: none).
  bool protectAll = false;
  Regexp protect;
  // Tag delimiters as the option gives them (0, 2 or 4 bytes): byte 0 (and
  // 2) separates a tag's name from its value, byte 1 (and 3) separates tags.
  std::string delimiters = "= ";

  const Regexp& Strip(Verb verb) const { return strip[static_cast<size_t>(verb)]; }
};

// A copy of the current settings.
Settings CurrentSettings();

// Back to the defaults: maximum length 2048, delimiters "= ", nothing else set.
void ResetSettings();

// A value below 1 or above kMaxLengthLimit becomes kMaxLengthLimit.
void SetMaxLength(int64_t length);

// Replaces the tag delimiters with the already validated option text.
void SetDelimiters(std::string text);

// Replaces the stopwords (byte strings, compared byte for byte).
void SetStopwords(std::vector<std::string> words);

// Each replaces its list of tag names; empty names are skipped.
void SetDenylistedTags(const std::vector<std::string>& names);
void SetAllowlistedTags(const std::vector<std::string>& names);

// Whether a tag named `name` is kept: with an empty allowlist, when it is not
// in the denylist; otherwise only when it is in the allowlist.
bool TagAllowed(std::string_view name);

// For each verb of `verbs` ("insert", "select", "update"; none means all
// three), in order: compiles `pattern` into that verb's strip expression,
// or clears it when `pattern` is empty. Stops at a verb outside the three
// with the error "unsupported verb: <verb>", and at a compile error, which
// clears that verb's expression and is returned (RE2's text).
Error SetColumnStripRegexp(std::string_view pattern, const std::vector<std::string>& verbs = {});

// Clears literal protection; then "*" protects every word, and any other
// non-empty `pattern` is compiled into the protect expression (its compile
// error is returned, protection stays cleared).
Error SetPreserveLiteralRegexp(std::string_view pattern);

}  // namespace lk::digest
