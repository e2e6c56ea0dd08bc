// The scanner behind Digest (internal to lk_digest): one pass over a query
// buffer that writes the digest in place, over bytes it has already read.
//
// Not thread-safe: a Context and its Scanners belong to one Digest call.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/digest/digest.h"
#include "core/digest/settings.h"

namespace lk::digest::internal {

// How many bytes past the scan limit a token that starts before it may read.
inline constexpr size_t kLookAhead = 63;

// Subqueries nest at most this deep; a deeper "select" is an ordinary word.
// Each level costs stack, and at the largest maximum length a query could
// otherwise nest thousands of levels. With the default length no query
// reaches it ("(select" takes 7 bytes a level).
inline constexpr int kMaxNesting = 320;

// Tag delimiters: sep[i] separates a tag's name from its value, split[i]
// separates tags (two choices each; equal when there is one).
struct TagDelimiters {
  char sep[2];
  char split[2];
};

// "= " when `text` is empty; one byte gets a space as its split byte; four
// bytes give two choices for each; otherwise the first two bytes count.
TagDelimiters ParseTagDelimiters(std::string_view text);

// What every pass of one Digest call shares.
struct Context {
  const Settings &settings;
  TagDelimiters delimiters;
  bool collectComments;
  std::string comments;  // the sink, without its closing "*/"
  std::vector<Tag> tags;
};

// Reads the block comment whose "/*" is at buf[pos] (pos + 2 <= len): the
// body is collected and searched for tags. Returns the position after its
// "*/", or len when it has none.
size_t ReadComment(Context &ctx, const char *buf, size_t len, size_t pos);

// Adds the tags written in a comment body to ctx.tags.
void ReadTags(Context &ctx, std::string_view body);

// A stack of buffer positions kept inline while it is small.
class PositionStack {
 public:
  size_t size() const { return size_; }
  uint32_t operator[](size_t i) const { return heap_.empty() ? inline_[i] : heap_[i]; }
  void Push(size_t pos);
  void Truncate(size_t size) { size_ = size; }

 private:
  std::array<uint32_t, 16> inline_{};
  std::vector<uint32_t> heap_;  // used from the first overflow on
  size_t size_ = 0;
};

// The outcome of digesting a buffer: a statement and those following it.
struct Part {
  size_t length = 0;           // the digest is buf[0, length)
  size_t read = 0;             // where reading stopped
  bool truncated = false;      // longer than the maximum length
  bool closedByParen = false;  // a subquery that ended at its ")"
  bool insertStopped = false;  // insert stripping ended the whole digest
};

// Digests buf[0, len) in place (len is at most the maximum length plus the
// look-ahead). `subquery`: the first statement ends at its closing ")".
// `level`: the subquery nesting. `verb` (the outermost call only) receives
// the verb of the digest.
Part DigestPart(Context &ctx, char *buf, size_t len, bool subquery, int level, std::string *verb);

// One statement's scan. Positions are indexes into the buffer: r_ reads, w_
// writes, e_ is the scan limit, n_ the end of what may be read.
class Scanner {
 public:
  Scanner(Context &ctx, char *buf, size_t len, bool subquery, int level);

  // Scans until the limit, a ";" (the rest of the buffer is then moved to
  // written() for the following statement), a subquery's closing ")" or a
  // stop.
  void Scan();
  // Column stripping at the end of a statement; `a` is the read position.
  void EndStatement(size_t a);

  size_t written() const { return w_; }
  size_t read() const { return r_; }
  size_t limit() const { return e_; }
  bool truncated() const { return truncated_; }
  bool closedByParen() const { return closedByParen_; }
  bool insertStopped() const { return insertStopped_; }
  bool hasFollowing() const { return following_; }

 private:
  enum class Track { kOff, kBefore, kAfter, kInPart, kRecorded };

  void Put(char c);
  void PutText(std::string_view text);
  bool EndsWith(std::string_view text) const;
  void SkipSpaces();
  void WriteSpace();

  // Main scan (scanner.cpp).
  void Comment();
  void LineComment();
  bool Number();
  void Word();
  void Dot();
  void Semicolon();
  void Other();
  size_t StringEnd(size_t quote, char q, char other) const;
  size_t NumberEnd(size_t pos) const;
  size_t ProtectedLength(size_t pos) const;
  bool HexLettersThenDigit(size_t pos) const;
  void HexRun(size_t &wordStart);
  void LiteralWord(size_t &wordStart);
  size_t SkipComment(size_t pos);

  // Parentheses and lists (lists.cpp).
  void OpenParen();
  void CloseParen();
  void InList();
  void ValueList();
  void CloseGroup();
  void Identifier(size_t from, size_t to);
  void Subquery(size_t from, bool inList);

  // Column stripping (columns.cpp).
  void TrackWord(size_t wordStart);
  bool Matches(Verb verb, size_t length) const;
  void ReplaceColumns(size_t start, size_t end);

  Context &ctx_;
  const Settings &s_;
  char *const b_;
  const size_t n_;
  const size_t e_;
  size_t r_ = 0;
  size_t w_ = 0;
  int depth_ = 0;
  const bool subquery_;
  const int level_;
  bool truncated_;
  bool stop_ = false;
  bool closedByParen_ = false;
  bool insertStopped_ = false;
  bool following_ = false;
  PositionStack groupStarts_;  // digest positions right after each "("
  PositionStack groupEnds_;    // digest positions right after each closing ")"

  Track select_;
  Track update_;
  Track insert_;
  bool explain_ = false;
  int selectDepth_ = 0;
  size_t selectStart_ = 0;
  size_t selectEnd_ = 0;
  size_t updateStart_ = 0;
  size_t updateEnd_ = 0;
};

}  // namespace lk::digest::internal
