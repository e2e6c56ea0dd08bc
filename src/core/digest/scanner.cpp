// The main scan: white space, comments, literals, numbers, words and the
// statement end.
#include "core/digest/scanner.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "core/digest/bytes.h"

namespace lk::digest::internal {

using namespace bytes;

namespace {
constexpr size_t kNone = static_cast<size_t>(-1);
}  // namespace

void PositionStack::Push(size_t pos) {
  const auto v = static_cast<uint32_t>(pos);
  if (heap_.empty() && size_ < inline_.size()) {
    inline_[size_++] = v;
    return;
  }
  if (heap_.empty()) heap_.assign(inline_.begin(), inline_.begin() + static_cast<std::ptrdiff_t>(size_));
  heap_.resize(size_);
  heap_.push_back(v);
  ++size_;
}

Scanner::Scanner(Context &ctx, char *buf, size_t len, bool subquery, int level)
    : ctx_(ctx),
      s_(ctx.settings),
      b_(buf),
      n_(len),
      e_(std::min(len, ctx.settings.maxLength)),
      subquery_(subquery),
      level_(level),
      truncated_(len > ctx.settings.maxLength),
      select_(s_.Strip(Verb::kSelect) ? Track::kBefore : Track::kOff),
      update_(s_.Strip(Verb::kUpdate) ? Track::kBefore : Track::kOff),
      insert_(s_.Strip(Verb::kInsert) ? Track::kBefore : Track::kOff) {}

void Scanner::Put(char c) {
  assert(w_ < n_);
  b_[w_++] = c;
}

void Scanner::PutText(std::string_view text) {
  for (char c : text) Put(c);
}

bool Scanner::EndsWith(std::string_view text) const {
  return w_ >= text.size() && std::memcmp(b_ + w_ - text.size(), text.data(), text.size()) == 0;
}

void Scanner::SkipSpaces() {
  while (r_ < e_ && Is(b_[r_], kSpace)) ++r_;
}

void Scanner::WriteSpace() {
  if (w_ > 0 && b_[w_ - 1] != ' ') Put(' ');
}

void Scanner::Scan() {
  SkipSpaces();
  while (r_ < e_ && !stop_) {
    assert(w_ <= r_);
    const char c = b_[r_];
    const bool pair = r_ + 1 < e_;
    if (Is(c, kSpace)) {
      WriteSpace();
      SkipSpaces();
      continue;
    }
    if (c == '/' && pair && b_[r_ + 1] == '*') {
      if (r_ + 2 == e_) break;
      Comment();
      continue;
    }
    if (c == '*' && pair && b_[r_ + 1] == '/') {
      r_ += 2;
      PutText("*/");
      continue;
    }
    if (c == '-' && pair && b_[r_ + 1] == '-') {
      if (r_ + 2 >= e_) break;
      if (Is(b_[r_ + 2], kSpace)) {
        LineComment();
        continue;
      }
      // Otherwise an ordinary "-".
    }
    if ((c == 'B' || c == 'X' || c == 'b' || c == 'x') && pair && b_[r_ + 1] == '\'') {
      r_ = StringEnd(r_ + 1, '\'', '\'');
      Put('?');
      continue;
    }
    if (c == '\'') {
      r_ = StringEnd(r_, '\'', '\'');
      Put('?');
      continue;
    }
    if (Number()) continue;
    if (Is(c, kLetter | kDigit)) {
      Word();
      continue;
    }
    if (c == '.') {
      Dot();
      continue;
    }
    if (c == ';') {
      Semicolon();
      continue;
    }
    Other();
  }
}

size_t Scanner::SkipComment(size_t pos) {
  size_t end = ReadComment(ctx_, b_, n_, pos);
  while (end < n_ && Is(b_[end], kSpace)) ++end;
  return end;
}

void Scanner::Comment() {
  const size_t closed = ReadComment(ctx_, b_, n_, r_);
  r_ = closed;
  while (r_ < n_ && Is(b_[r_], kSpace)) ++r_;
  if (r_ > closed) WriteSpace();
}

void Scanner::LineComment() {
  const size_t from = r_ + 2;
  const void *nl = std::memchr(b_ + from, '\n', e_ - from);
  r_ = nl ? static_cast<size_t>(static_cast<const char *>(nl) - b_) : e_;
  SkipSpaces();
}

// The end of the quoted literal whose opening quote `q` is at `quote`.
// Escaped quotes and literals continued by `q` or `other` (after space-like
// bytes) belong to it; without a closing quote it runs to the end.
size_t Scanner::StringEnd(size_t quote, char q, char other) const {
  size_t from = quote + 1;
  for (;;) {
    const void *found = from < n_ ? std::memchr(b_ + from, q, n_ - from) : nullptr;
    if (!found) return n_;
    const auto close = static_cast<size_t>(static_cast<const char *>(found) - b_);
    size_t k = close;
    while (k > quote + 1 && b_[k - 1] == '\\') --k;
    if ((close - k) % 2 == 1) {
      from = close + 1;
      continue;
    }
    size_t next = close + 1;
    while (next < n_ && Is(b_[next], kSpace)) ++next;
    if (next < n_ && (b_[next] == q || b_[next] == other)) {
      from = next + 1;
      continue;
    }
    return close + 1;
  }
}

// The end of the number literal at `pos`, or kNone when there is none.
size_t Scanner::NumberEnd(size_t pos) const {
  size_t i = pos;
  const bool sign = b_[i] == '+' || b_[i] == '-';
  if (sign) ++i;
  if (i + 1 < n_ && b_[i] == '0' && (b_[i + 1] == 'x' || b_[i + 1] == 'b')) {
    i += 2;
    while (i < n_ && Is(b_[i], kHex)) ++i;
    return i < n_ && Is(b_[i], kWord) ? kNone : i;
  }
  size_t digits = 0;
  while (i < n_ && Is(b_[i], kDigit)) ++i, ++digits;
  if (i < n_ && b_[i] == '.') {
    // After a value or a name, a bare "." qualifies rather than starts a
    // fraction.
    const bool qualifier = !sign && digits == 0 && w_ > 0 && (b_[w_ - 1] == '?' || Is(b_[w_ - 1], kWord));
    if (qualifier) return kNone;
    ++i;
    while (i < n_ && Is(b_[i], kDigit)) ++i, ++digits;
  }
  if (digits == 0) return kNone;
  if (i < n_ && (b_[i] == 'e' || b_[i] == 'E')) {
    size_t j = i + 1;
    if (j < n_ && (b_[j] == '+' || b_[j] == '-')) ++j;
    size_t k = j;
    while (k < n_ && Is(b_[k], kDigit)) ++k;
    if (k > j) i = k;
  }
  return i < n_ && Is(b_[i], kWord) ? kNone : i;
}

bool Scanner::Number() {
  const char c = b_[r_];
  if (!Is(c, kDigit) && c != '+' && c != '-' && c != '.') return false;
  const size_t end = NumberEnd(r_);
  if (end == kNone) return false;
  r_ = end;
  if (c == '+' || c == '-') {
    // The sign stays only where it reads as an operator after a value.
    const bool keep = w_ > 0 && (b_[w_ - 1] == '?' || b_[w_ - 1] == '_' || Is(b_[w_ - 1], kLower) ||
                                 (b_[w_ - 1] == ' ' && w_ >= 2 && b_[w_ - 2] == '?'));
    if (keep) Put(c);
  }
  if (w_ < e_) Put('?');
  return true;
}

// The length of the protect pattern's match that starts at `pos` (0: none).
size_t Scanner::ProtectedLength(size_t pos) const {
  const re2::StringPiece text(b_ + pos, n_ - pos);
  re2::StringPiece match;
  if (!s_.protect->Match(text, 0, text.size(), re2::RE2::ANCHOR_START, &match, 1)) return 0;
  return match.size();
}

bool Scanner::HexLettersThenDigit(size_t pos) const {
  while (pos < n_ && Is(b_[pos], kHexLetter)) ++pos;
  return pos < n_ && Is(b_[pos], kDigit);
}

// A run of hex digits at r_ becomes one "?", together with the hex digits
// and "?" that end the digest when the run or they are longer than one.
void Scanner::HexRun(size_t &wordStart) {
  size_t c = 0;
  while (r_ + c < n_ && Is(b_[r_ + c], kHex)) ++c;
  size_t t = 0;
  while (t < w_ && (Is(b_[w_ - 1 - t], kHex) || b_[w_ - 1 - t] == '?')) ++t;
  if (c > 1 || t > 1 || (t == 1 && b_[w_ - 1] == '?')) {
    w_ -= t;
    wordStart = std::min(wordStart, w_);
  }
  r_ += c;
  Put('?');
}

// "= null", "true" and "false" at the end of the digest are values.
void Scanner::LiteralWord(size_t &wordStart) {
  size_t drop = 0;
  if (w_ >= 6 && EndsWith("null")) {
    if (!EndsWith("is null") && !EndsWith("is not null") && (EndsWith("=null") || EndsWith("= null"))) drop = 4;
  } else if (w_ >= 6 && EndsWith("true")) {
    drop = 4;
  } else if (w_ >= 7 && EndsWith("false")) {
    drop = 5;
  }
  if (drop == 0) return;
  w_ -= drop;
  Put('?');
  wordStart = std::min(wordStart, w_ - 1);
}

void Scanner::Word() {
  const size_t start = r_;
  size_t wordStart = w_;
  if (s_.protectAll) {
    Put(Lower(b_[r_++]));
    while (r_ < n_ && (Is(b_[r_], kWord) || b_[r_] == '$')) Put(Lower(b_[r_++]));
  } else {
    char prev = 0;
    if (s_.protect) {
      for (size_t m = ProtectedLength(r_); m > 0; --m) {
        prev = b_[r_];
        Put(Lower(b_[r_++]));
      }
    }
    while (r_ < n_) {
      const char c = b_[r_];
      if (Is(c, kDigit) || (prev == '_' && Is(c, kHexLetter) && HexLettersThenDigit(r_))) {
        HexRun(wordStart);
        prev = '0';
        continue;
      }
      if (!Is(c, kLetter) && c != '_' && c != '$') break;
      ++r_;
      Put(Lower(c));
      prev = c;
    }
  }
  LiteralWord(wordStart);
  if (w_ > e_) {
    // The word crosses the limit: drop it and the byte before it.
    while (w_ > 0) {
      const char c = b_[--w_];
      if (!Is(c, kLower) && c != '_' && c != '?') break;
    }
    return;
  }
  const std::string_view word(b_ + wordStart, w_ - wordStart);
  if (word == "select" && wordStart > 0 && b_[wordStart - 1] == '(' && level_ < kMaxNesting) {
    w_ = wordStart;
    Subquery(start, false);
    return;
  }
  TrackWord(wordStart);
}

void Scanner::Dot() {
  ++r_;
  if (w_ > 0 && b_[w_ - 1] == ' ') {
    b_[w_ - 1] = '.';
  } else {
    Put('.');
  }
  SkipSpaces();
}

void Scanner::Semicolon() {
  EndStatement(r_);
  ++r_;
  Put(';');
  if (r_ >= n_) {
    stop_ = true;
    return;
  }
  if (Is(b_[r_], kSpace) && r_ + 1 < n_) {
    ++r_;
    Put(' ');
  }
  // The next statement is digested on its own from here.
  const size_t rest = n_ - r_;
  std::memmove(b_ + w_, b_ + r_, rest);
  std::memset(b_ + w_ + rest, ' ', r_ - w_);
  r_ = n_;
  following_ = true;
  stop_ = true;
}

void Scanner::Other() {
  const char c = b_[r_++];
  Put(c);
  if (c == '<' || c == '=' || c == '>' || ((c == '!' || c == ':') && r_ < n_ && b_[r_] == '=')) {
    if (w_ >= 2 && b_[w_ - 2] == ' ') {
      b_[w_ - 2] = c;
      --w_;
    }
    SkipSpaces();
  } else if (c == '(') {
    OpenParen();
  } else if (c == ')') {
    CloseParen();
  }
}

}  // namespace lk::digest::internal
