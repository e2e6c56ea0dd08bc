// Parentheses: IN lists, value lists, subqueries and repeated groups.
#include <algorithm>
#include <cstring>

#include "core/digest/bytes.h"
#include "core/digest/scanner.h"

namespace lk::digest::internal {

using namespace bytes;

namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

bool EqualsLower(const char *p, size_t len, std::string_view word) {
  if (len != word.size()) return false;
  for (size_t i = 0; i < len; ++i) {
    if (Lower(p[i]) != word[i]) return false;
  }
  return true;
}

}  // namespace

// Runs right after "(" was written.
void Scanner::OpenParen() {
  groupStarts_.Push(w_);
  if (insert_ == Track::kAfter && s_.Strip(Verb::kInsert) && MatchesAnywhere(*s_.Strip(Verb::kInsert), {b_, e_})) {
    if (w_ + 4 <= e_) PutText("...)");
    insertStopped_ = true;
    stop_ = true;
    return;
  }
  // The digest ends in `tail`, is at least `minLength` bytes long (the tail
  // and a byte before it, unless given), and, with `checkBefore`, the byte
  // before the tail is not a word byte.
  auto after = [&](std::string_view tail, bool checkBefore, size_t minLength = 0) {
    return w_ >= std::max(minLength, tail.size() + 1) && EndsWith(tail) &&
           (!checkBefore || !Is(b_[w_ - tail.size() - 1], kWord));
  };
  // An IN list needs two bytes before "in": "?in(" is a plain parenthesis.
  if (after("in(", true, 5) || after("in (", true, 6)) {
    InList();
    return;
  }
  if (after("value(", true) || after("values(", true) || after("value (", true) || after("values (", true) ||
      after("field(", false) || after("field (", false)) {
    ValueList();
    return;
  }
  ++depth_;
  SkipSpaces();
}

void Scanner::CloseParen() {
  if (w_ >= 2 && b_[w_ - 2] == ' ') {
    b_[w_ - 2] = ')';
    --w_;
  }
  if (subquery_ && depth_ == 0) {
    --w_;
    closedByParen_ = true;
    stop_ = true;
    return;
  }
  --depth_;
  CloseGroup();
}

// The elements of an IN list fold into "?" unless they are all names.
void Scanner::InList() {
  bool wordsOnly = true;
  for (;;) {
    SkipSpaces();
    if (r_ >= e_) break;
    const char c = b_[r_];
    if (c == '/' && r_ + 1 < e_ && b_[r_ + 1] == '*') {
      r_ = SkipComment(r_);
      continue;
    }
    if (Is(c, kLetter)) {
      const size_t from = r_;
      size_t to = r_;
      while (to < e_ && Is(b_[to], kWord)) ++to;
      if (to < e_ && wordsOnly && level_ < kMaxNesting && EqualsLower(b_ + from, to - from, "select")) {
        Subquery(from, true);
        return;
      }
      r_ = to;
      if (EqualsLower(b_ + from, to - from, "null")) {
        wordsOnly = false;
        continue;
      }
      const size_t before = w_;
      Identifier(from, to);
      if (w_ > before && b_[w_ - 1] == '_') b_[w_ - 1] = '?';
      SkipSpaces();
      if (r_ < e_ && b_[r_] == ',') {
        ++r_;
        Put(',');
      }
      continue;
    }
    if (const size_t end = NumberEnd(r_); end != kNone) {
      r_ = end;
      wordsOnly = false;
      continue;
    }
    if (c == '\'' || c == '"') {
      r_ = StringEnd(r_, c, '\'');
      wordsOnly = false;
      continue;
    }
    if (std::string_view("%*+-/<=>").find(c) != std::string_view::npos) {
      ++r_;
      Put(c);
      wordsOnly = false;
      continue;
    }
    if (c == ',' || c == '?') {
      ++r_;
      wordsOnly = false;
      continue;
    }
    break;
  }
  if (!wordsOnly && w_ < e_ && b_[w_ - 1] == '(') Put('?');
  if (r_ < e_ && b_[r_] == ')') {
    ++r_;
    Put(')');
    CloseGroup();
  }
}

// The rows of a VALUES list fold into one "(?)".
void Scanner::ValueList() {
  int depth = 1;
  bool blank = true;
  bool comma = false;
  while (r_ < e_) {
    const char c = b_[r_];
    if (c == '"' || c == '\'') {
      r_ = StringEnd(r_, c, '\'');
      blank = false;
    } else if (c == '(') {
      ++depth;
      comma = false;
      ++r_;
    } else if (c == ')') {
      if (depth == 0) break;
      --depth;
      ++r_;
    } else if (c == ',') {
      comma = depth == 0;
      ++r_;
    } else if (c == '/') {
      r_ = r_ + 2 < e_ && b_[r_ + 1] == '*' ? SkipComment(r_) : r_ + 1;
    } else if (depth > 0) {
      if (!Is(c, kSpace)) blank = false;
      ++r_;
    } else if (Is(c, kTokenStart) || (c == '!' && r_ + 1 < n_ && b_[r_ + 1] == '=')) {
      break;
    } else {
      ++r_;
    }
  }
  if (w_ < e_) {
    if (!blank) Put('?');
    if (w_ < e_) {
      Put(')');
      CloseGroup();
      if (comma && r_ < e_) Put(',');
    }
  }
  if (r_ < e_ && Is(b_[r_ - 1], kSpace) && w_ < r_) Put(' ');
}

// A group just closed at w_: when it repeats the group before it, the
// repetition is dropped.
void Scanner::CloseGroup() {
  const size_t w = w_;
  const size_t pairs = std::min(groupEnds_.size(), groupStarts_.size());
  for (size_t k = 1; k <= pairs; ++k) {
    const size_t p = groupEnds_[groupEnds_.size() - k];
    const size_t start = groupStarts_[groupStarts_.size() - k];
    if (p >= start) continue;
    // Closings only grow, so no earlier one can hold a repetition either.
    if (2 * p < w) break;
    if (p + 1 < w && std::memcmp(b_ + p, b_ + 2 * p - w, w - p) == 0) {
      w_ = p;
      groupEnds_.Truncate(groupEnds_.size() - k);
      groupStarts_.Truncate(groupStarts_.size() - k);
      break;
    }
  }
  groupEnds_.Push(w_);
}

// Writes the name b_[from, to) as an IN-list identifier: lower case, with a
// trailing number or hex run cut to "_"; names that look like values drop.
void Scanner::Identifier(size_t from, size_t to) {
  const size_t start = w_;
  for (size_t i = from; i < to; ++i) {
    char c = Lower(b_[i]);
    if (c == ':' || c == '=') c = '_';
    Put(c);
  }
  const char *id = b_ + start;
  const size_t len = to - from;
  size_t digit = kNone;
  for (size_t i = 0; i < len; ++i) {
    if (Is(id[i], kDigit)) {
      digit = i;
      break;
    }
  }
  // The final run of [0-9a-f_], not starting with "_"; len when none.
  size_t run = len;
  while (run > 0 && (Is(id[run - 1], kDigit) || (id[run - 1] >= 'a' && id[run - 1] <= 'f') || id[run - 1] == '_')) {
    --run;
  }
  while (run < len && id[run] == '_') ++run;
  const bool hasRun = run < len;
  if (Is(id[0], kDigit) || (hasRun && run == 0 && len > 3)) {
    w_ = start;
    return;
  }
  size_t cut;
  if (digit == kNone) {
    cut = hasRun && run > 0 && len - run >= 4 ? run : len;
  } else {
    cut = hasRun && run > 0 && run < digit ? run : digit;
  }
  if (cut < len) {
    w_ = start + cut;
    if (id[cut - 1] != '_') Put('_');
  }
}

// A nested digest of the subquery whose "select" starts at b_[from].
void Scanner::Subquery(size_t from, bool inList) {
  const Part p = DigestPart(ctx_, b_ + from, n_ - from, true, level_ + 1, nullptr);
  r_ = from + p.read;
  truncated_ = truncated_ || p.truncated;
  if (w_ + p.length <= e_) {
    std::memmove(b_ + w_, b_ + from, p.length);
    w_ += p.length;
    if (inList) {
      // w_ < r_: a subquery cut short by a stop has not consumed a ")".
      if (w_ < e_ && w_ < r_) Put(')');
    } else if (p.closedByParen && w_ < e_) {
      Put(')');
      --depth_;
    }
  } else if (w_ <= e_) {
    // What fits, up to its last space.
    size_t k = std::min(p.length, e_ - w_ + 1);
    while (k > 0 && b_[from + k - 1] != ' ') --k;
    std::memmove(b_ + w_, b_ + from, k);
    w_ += k;
  }
  if (p.insertStopped) {
    insertStopped_ = true;
    stop_ = true;
  }
}

}  // namespace lk::digest::internal
