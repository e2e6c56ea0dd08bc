#include "core/digest/digest.h"

#include <algorithm>

#include "core/digest/bytes.h"
#include "core/digest/scanner.h"

namespace lk::digest {

namespace internal {

namespace {

// Cuts a statement's digest after the first occurrence of each stopword that
// starts before the cut so far.
size_t StopwordCut(const Settings &settings, std::string_view digest) {
  size_t cut = digest.size();
  for (const std::string &word : *settings.stopwords) {
    const size_t at = digest.find(word);
    if (at != std::string_view::npos && at < cut) cut = at + word.size();
  }
  return cut;
}

}  // namespace

Part DigestPart(Context &ctx, char *buf, size_t len, bool subquery, int level, std::string *verb) {
  Part part;
  PositionStack starts;  // where each statement's digest begins
  size_t base = 0;
  for (bool first = true;; first = false) {
    Scanner s(ctx, buf + base, len - base, subquery && first, level);
    s.Scan();
    part.truncated = part.truncated || s.truncated();
    if (first) {
      part.read = s.read();
      part.closedByParen = s.closedByParen();
    }
    starts.Push(base);
    if (s.insertStopped()) {
      // The digest ends as it stands.
      part.insertStopped = true;
      part.length = base + s.written();
      if (verb) *verb = GetVerb({buf, part.length});
      return part;
    }
    if (!s.hasFollowing()) {
      // A nested digest may not grow past what it read: the outer scan reads
      // on right after it, in the same buffer.
      s.EndStatement(subquery && first ? std::min(s.limit(), s.read()) : s.limit());
      part.length = base + s.written();
      break;
    }
    base += s.written();
  }
  // Finish the statements from the last to the first: each trims its digest
  // (which includes those after it) and applies the stopwords to it.
  size_t end = part.length;
  for (size_t i = starts.size(); i-- > 0;) {
    const size_t start = starts[i];
    while (end > start && (buf[end - 1] == ' ' || buf[end - 1] == ';')) --end;
    if (i == 0 && subquery) break;
    if (i == 0 && verb) *verb = GetVerb({buf, end});
    end = start + StopwordCut(ctx.settings, {buf + start, end - start});
  }
  part.length = end;
  return part;
}

}  // namespace internal

Result Digest(std::string &query, uint32_t mode, const std::vector<std::string> *delimiters) {
  Result result;
  if (query.empty()) return result;
  const Settings settings = CurrentSettings();
  std::string_view delims = settings.delimiters;
  if (delimiters && !delimiters->empty() && !delimiters->front().empty()) delims = delimiters->front();
  internal::Context ctx{settings, internal::ParseTagDelimiters(delims), (mode & kCollectComments) != 0, {}, {}};

  char *buf = query.data();
  const size_t len = std::min(query.size(), settings.maxLength + internal::kLookAhead);
  std::replace_if(
      buf, buf + len, [](char c) { return static_cast<unsigned char>(c) > 126; }, ' ');

  const internal::Part part = internal::DigestPart(ctx, buf, len, false, 0, &result.verb);
  result.digest.assign(buf, part.length);
  result.truncated = part.truncated && !part.insertStopped;
  if (!ctx.comments.empty()) ctx.comments += "*/";
  result.comments = std::move(ctx.comments);
  result.tags = std::move(ctx.tags);
  return result;
}

std::string GetVerb(std::string_view digest) {
  using namespace bytes;
  size_t i = 0;
  const size_t n = digest.size();
  while (i < n) {
    if (n - i >= 3 && digest.compare(i, 3, "/*!") == 0) {
      const size_t close = digest.find("*/", i + 3);
      if (close == std::string_view::npos) return "";
      i = close + 2;
    } else if (Is(digest[i], kSpace)) {
      ++i;
    } else if (digest[i] == '(') {
      ++i;
    } else {
      size_t j = i;
      if (Is(digest[j], kLower)) {
        ++j;
        while (j < n && (Is(digest[j], kLower) || digest[j] == '_')) ++j;
      }
      if (j<n &&static_cast<unsigned char>(digest[j])> '~') return "";
      return std::string(digest.substr(i, j - i));
    }
  }
  return "";
}

}  // namespace lk::digest
