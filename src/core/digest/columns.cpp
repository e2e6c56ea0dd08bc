// Column stripping: long column lists of SELECT, UPDATE ... SET and INSERT
// statements become " <columns> " when the verb's strip expression matches.
#include <cstring>

#include "core/digest/scanner.h"

namespace lk::digest::internal {

namespace {
constexpr std::string_view kColumns = " <columns>";
// A column part shorter than this stays.
constexpr size_t kMinColumns = 12;
}  // namespace

bool Scanner::Matches(Verb verb, size_t length) const {
  const Regexp &re = s_.Strip(verb);
  return re && MatchesAnywhere(*re, {b_, length});
}

// Each tracker watches the words of the main scan for its statement kind.
void Scanner::TrackWord(size_t wordStart) {
  const std::string_view word(b_ + wordStart, w_ - wordStart);
  if (select_ == Track::kBefore) {
    if (word == "select") {
      select_ = Track::kAfter;
      selectStart_ = w_;
      selectDepth_ = depth_;
      update_ = insert_ = Track::kOff;
    } else if (word == "explain") {
      update_ = insert_ = Track::kOff;
      explain_ = true;
    } else if (!explain_) {
      select_ = Track::kOff;
    }
  } else if (select_ == Track::kAfter && word == "from" && depth_ == selectDepth_) {
    if (wordStart < selectStart_ + kMinColumns) {
      select_ = Track::kOff;
    } else {
      selectEnd_ = wordStart;
      select_ = Track::kRecorded;
    }
  }

  if (update_ == Track::kBefore) {
    if (word == "update") {
      update_ = Track::kAfter;
      select_ = insert_ = Track::kOff;
    } else {
      update_ = Track::kOff;
    }
  } else if (update_ == Track::kAfter && word == "set" && depth_ == 0) {
    updateStart_ = w_;
    update_ = Track::kInPart;
  } else if (update_ == Track::kInPart && word == "where" && depth_ == 0) {
    if (wordStart < updateStart_ + kMinColumns) {
      update_ = Track::kOff;
    } else {
      updateEnd_ = wordStart;
      update_ = Track::kRecorded;
    }
  }

  if (insert_ == Track::kBefore) {
    if (word == "insert" || word == "replace") {
      insert_ = Track::kAfter;
      select_ = update_ = Track::kOff;
    } else {
      insert_ = Track::kOff;
    }
  } else if (insert_ == Track::kAfter && word == "set") {
    if (Matches(Verb::kInsert, e_)) {
      if (n_ >= w_ + kColumns.size()) PutText(kColumns);
      stop_ = true;
    } else {
      insert_ = Track::kOff;
    }
  }
}

// Replaces the digest bytes [start, end) by " <columns> ".
void Scanner::ReplaceColumns(size_t start, size_t end) {
  static constexpr std::string_view kMarker = " <columns> ";
  if (start > end || end > w_ || end - start < kMarker.size()) return;
  std::memmove(b_ + start + kMarker.size(), b_ + end, w_ - end);
  std::memcpy(b_ + start, kMarker.data(), kMarker.size());
  w_ = start + kMarker.size() + (w_ - end);
}

void Scanner::EndStatement(size_t a) {
  if (select_ == Track::kRecorded && Matches(Verb::kSelect, w_)) {
    ReplaceColumns(selectStart_, selectEnd_);
  } else if (update_ == Track::kRecorded && Matches(Verb::kUpdate, w_)) {
    ReplaceColumns(updateStart_, updateEnd_);
  } else if ((select_ == Track::kAfter || update_ == Track::kInPart) && !closedByParen_) {
    // A column part that never closed: cut the digest at its start.
    const bool select = select_ == Track::kAfter;
    const size_t start = select ? selectStart_ : updateStart_;
    if (start <= w_ && Matches(select ? Verb::kSelect : Verb::kUpdate, w_)) {
      w_ = start;
      if (a >= start + kColumns.size()) PutText(kColumns);
    }
  }
  select_ = update_ = insert_ = Track::kOff;
}

}  // namespace lk::digest::internal
