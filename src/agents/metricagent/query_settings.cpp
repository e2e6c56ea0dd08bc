/*
 * Turns the query-text options into the state that the digest and sample forwarding use.
 * ApplyQuerySettings resets the digest, configures it, and then fills three process-wide objects:
 * the comment pattern, the gateway client and the pattern filter. The accessors hand these out
 * without a lock, so the start-up call has to finish before readers begin.
 */
#include "agents/metricagent/query_settings.h"

#include <algorithm>

#include "core/digest/settings.h"
#include "core/text.h"
#include "log/log.h"
#include "sgclient/client.h"
#include "xnet/url.h"

namespace lk::metricagent {
namespace {

CommentPattern& commentPattern() {
  static CommentPattern* const p = new CommentPattern;  // read by sample forwarding until the process ends
  return *p;
}

pattern::PatternFilter& patternFilter() {
  static pattern::PatternFilter* const f = new pattern::PatternFilter;  // as above
  return *f;
}

std::shared_ptr<sgclient::Client>& gatewayClient() {
  static auto* const c = new std::shared_ptr<sgclient::Client>;  // as above
  return *c;
}

bool Contains(const config::StringSlice& list, std::string_view item) {
  return std::find(list.items.begin(), list.items.end(), item) != list.items.end();
}

// The fatal line of an option whose expression was refused.
[[noreturn]] void FatalRegexp(std::string_view option, const std::string& value, const Error& err) {
  log::Fatalf("Invalid {} regexp {} : {}", option, text::Quote(value), err.String());
}

// Takes a mutable Options because denied tags also set flags in it. The flags are only ever turned
// on here, so one the user has set stays set.
void SetTagLists(Options& o) {
  digest::SetDenylistedTags(o.tagDenylist.items);
  digest::SetAllowlistedTags(o.tagAllowlist.items);
  if (Contains(o.tagDenylist, "db")) {
    log::Printf("Disabling 'db' query tag metrics");
    o.disableDbMetrics = true;
  }
  if (Contains(o.tagDenylist, "user")) {
    log::Printf("Disabling 'user' query tag metrics");
    o.disableUserMetrics = true;
  }
  if (Contains(o.tagDenylist, "origin")) {
    log::Printf("Disabling 'origin' query tags metrics");
    o.disableCallerMetrics = true;
  }
}

void SetDigestExpressions(const Options& o) {
  if (Error err = digest::SetColumnStripRegexp(o.stripColumnsRegexp)) {
    FatalRegexp("strip-columns-regexp", o.stripColumnsRegexp, err);
  }
  // The table borrows the option strings by reference, which works because `o` outlives this call.
  const struct {
    const char* option;
    const std::string& value;
    const char* verb;
  } perVerb[] = {
      {"strip-columns-regexp-insert", o.stripColumnsRegexpInsert, "insert"},
      {"strip-columns-regexp-select", o.stripColumnsRegexpSelect, "select"},
      {"strip-columns-regexp-update", o.stripColumnsRegexpUpdate, "update"},
  };
  for (const auto& v : perVerb) {
    // An unset option must not replace what the general expression has already set up for its
    // verb.
    if (v.value.empty()) continue;
    if (Error err = digest::SetColumnStripRegexp(v.value, {v.verb})) FatalRegexp(v.option, v.value, err);
  }
  if (!o.digestProtectRegexp.empty()) {
    if (Error err = digest::SetPreserveLiteralRegexp(o.digestProtectRegexp)) {
      FatalRegexp("digest-protect-regexp", o.digestProtectRegexp, err);
    }
  }
}

void SetUpSampling(const Options& o) {
  // Cleared before the branches, since only the last of them creates a client.
  gatewayClient() = nullptr;  // a repeated start-up sees only its own options
  if (o.disableSampling) {
    log::Printf("Sampling is disabled: Samples will not be sent to the API");
  } else if (o.disableSamplingText) {
    // Checked before the gateway: when text is disabled, no client is made.
    log::Printf("Sample text is disabled: Samples will have text stripped before they are sent to the API");
  } else if (!o.securityGateway.empty()) {
    log::Println("Sample text will be sent to Security Gateway at", xnet::RedactPassword(o.securityGateway));
    sgclient::SetBaseURL(o.securityGateway);
    gatewayClient() = sgclient::NewClient("");
  }
}

}  // namespace

Error ParseCommentPattern(std::string_view value, CommentPattern& out) {
  if (value.empty()) {
    out = CommentPattern{};
  } else if (value == "*") {
    out = CommentPattern{CommentPattern::Kind::kAnyComment, nullptr};
  } else {
    // Compiling into a local keeps `out` intact when the expression is refused; it is assigned
    // only after success.
    digest::Regexp re;
    if (Error err = digest::CompileRegexp(value, re)) return err;
    out = CommentPattern{CommentPattern::Kind::kRegexp, std::move(re)};
  }
  return Error();
}

const CommentPattern& QueryCommentPattern() { return commentPattern(); }

const pattern::PatternFilter& QueryPatternFilter() { return patternFilter(); }

// Returns a shared owner, so a caller's client stays alive even if a repeated start-up clears the
// global one.
std::shared_ptr<sgclient::Client> SecurityGatewayClient() { return gatewayClient(); }

// The reset has to come first, because it would wipe settings made before it. The options object
// is changed as well: the length is clamped and metric flags may be set, so later readers see the
// effective values.
void ApplyQuerySettings(Options& o) {
  digest::ResetSettings();

  // For example, 0 and -1 become the limit, while 1 and 2048 stay as they are.
  if (o.maxDigestLength < 1 || o.maxDigestLength > static_cast<int64_t>(digest::kMaxLengthLimit)) {
    o.maxDigestLength = digest::kMaxLengthLimit;
  }
  digest::SetMaxLength(o.maxDigestLength);
  digest::SetStopwords(o.digestStopwords.items);
  digest::SetDelimiters(o.tagDelimiters.String());
  SetTagLists(o);
  SetDigestExpressions(o);

  if (Error err = ParseCommentPattern(o.queryCommentPattern, commentPattern())) {
    FatalRegexp("query-comment-pattern", o.queryCommentPattern, err);
  }

  SetUpSampling(o);

  // Both expressions may be empty; the filter is still built from them.
  if (Error err = pattern::New(o.queryWhitelistPattern, o.queryBlacklistPattern, patternFilter())) {
    log::Fatalln(err);
  }
}

}  // namespace lk::metricagent
