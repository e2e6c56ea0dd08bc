// The query-text settings that start-up hands on: the query digest's limits,
// stopwords, tag lists, column stripping and literal protection; and, for
// sample forwarding, the comment pattern, the sampling set-up and the
// pattern filter.
//
// Thread safety: ApplyQuerySettings runs in the first thread during start-up,
// before the tasks that read these values start; afterwards the values are
// only read, so reading them from tasks needs no lock.
#pragma once

#include <memory>
#include <string_view>

#include "agents/metricagent/options.h"
#include "agents/pattern/pattern.h"
#include "core/digest/regexp.h"
#include "core/error.h"
#include "sgclient/client.h"

namespace lk::metricagent {

// Whether sample text is restricted to query comments, and to which part of
// them ("query-comment-pattern").
struct CommentPattern {
  enum class Kind {
    kAbsent,      // not restricted
    kAnyComment,  // every comment is kept
    kRegexp,      // the first match of `re` in the comments is kept
  };
  Kind kind = Kind::kAbsent;
  digest::Regexp re;  // set for kRegexp only

  bool InForce() const { return kind != Kind::kAbsent; }
};

// "" gives kAbsent, "*" kAnyComment, any other text its compiled expression.
// A text that does not compile returns RE2's error and leaves `out`
// unchanged.
Error ParseCommentPattern(std::string_view value, CommentPattern& out);

// The process-wide comment pattern and pattern filter that sample forwarding
// reads; absent and empty until ApplyQuerySettings sets them.
const CommentPattern& QueryCommentPattern();
const pattern::PatternFilter& QueryPatternFilter();

// The security gateway client for sample forwarding, made by
// ApplyQuerySettings when sampling and sample text are on and
// "security-gateway" is set (its base URL, with an empty token); null
// otherwise.
std::shared_ptr<sgclient::Client> SecurityGatewayClient();

// Applies the query-text options of `o`, in this order: clamps
// max-digest-length into 1..65000 (else 65000) and gives it to the digest;
// gives it the stopwords, the tag delimiters and the tag deny- and allowlists, setting
// disable-db-metrics, disable-user-metrics and disable-caller-metrics for
// the denied tags "db", "user" and "origin" (each with an INFO line); sets
// the column-strip and literal-protect expressions; sets the comment
// pattern; logs the sampling set-up; builds the pattern filter. The digest's
// settings start from their defaults, so a repeated start-up sees only its
// own options.
//
// A refused expression or pattern filter ends the process with a fatal line
// and status 1.
void ApplyQuerySettings(Options& o);

}  // namespace lk::metricagent
