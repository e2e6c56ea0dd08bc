/*
 * Reads one JSON document handed over in pieces and writes the kept values straight into the
 * caller's records, with no tree in between. Feed is a state machine whose labels match the saved
 * states, so it can stop at any byte and resume with the next piece. At each key the innermost
 * frame supplies a slot, and the value that follows is stored, descended into or skipped according
 * to it. Skipped parts are still checked for syntax, and a type error ends storing but not
 * checking. Begin must come first, and Finish settles which error is reported.
 */
#include "elastic/nodestats/stream.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "core/json/scan.h"
#include "core/text.h"

namespace lk::elastic::detail {
namespace {

// Go's scanner allows this many open containers.
constexpr size_t kMaxDepth = 10000;

bool IsSpace(char c) {
  return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\t' || c == '\n' || c == '\r');
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 'a' (0x61), so one range test
// covers both.
bool IsHex(char c) { return IsDigit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// Bytes that may stand in a string as they are.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  // Bytes from 0x80 up are plain, so the scan passes UTF-8 through unexamined; NeedsUnquoting
  // picks it out later, for kept tokens only.
  for (int c = 0x20; c < 256; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

bool Plain(char c) { return kPlain[static_cast<unsigned char>(c)]; }

// The first byte from `p` that may not stand in a string as it is, or `end`:
// eight bytes at a time, then one by one.
const char* SkipPlain(const char* p, const char* end) {
  constexpr uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  while (end - p >= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    // A byte's high bit is set where it is a quote, a backslash or below
    // 0x20; the lowest such mark is exact.
    const uint64_t quote = w ^ (kOnes * '"');
    const uint64_t backslash = w ^ (kOnes * '\\');
    const uint64_t marks = (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) |
                            ((w - kOnes * 0x20) & ~w)) & kHighs;
    // Each mark is the top bit of its byte, so a lowest mark at bit 23 gives 23 >> 3 = 2, the
    // third byte. This relies on little-endian loads, where the first byte in memory is the lowest
    // of the word.
    if (marks != 0) return p + (std::countr_zero(marks) >> 3);
    p += 8;
  }
  while (p != end && Plain(*p)) ++p;
  return p;
}

// Whether a kept string or name needs decoding beyond its bytes.
bool NeedsUnquoting(std::string_view s) {
  for (char c : s) {
    if (c == '\\' || static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

}  // namespace

// Strings and vectors are cleared rather than replaced. The literal, hex and after-string fields
// need no reset, because each is set before a state that reads it can be entered.
void JsonStream::Begin(Slot top) {
  state_ = kValue;
  open_.clear();
  frames_.clear();
  skipped_ = 0;
  slot_ = top;
  stopped_ = false;
  collect_ = false;
  token_.clear();
  syntax_.clear();
  typeError_.clear();
}

// Every path out of here either saves the state to resume in or has recorded a syntax error.
// Pointers into a piece do not outlive the call: a kept token cut off by the end is copied to
// token_, and tokenStart_ restarts at the next piece.
void JsonStream::Feed(std::string_view piece) {
  const char* p = piece.data();
  const char* const end = p + piece.size();
  tokenStart_ = p;
  char c;

  switch (state_) {
    case kValue: goto value;
    case kValueOrClose: goto value_or_close;
    case kKeyOrClose: goto key_or_close;
    case kKey: goto key;
    case kColon: goto colon;
    case kAfterValue: goto after_value;
    case kString: goto string;
    case kStringEscape: goto string_escape;
    case kStringHex: goto string_hex;
    case kMinus: goto minus;
    case kZero: goto zero;
    case kInt: goto integer;
    case kDot: goto dot;
    case kFraction: goto fraction;
    case kExponentMark: goto exponent_mark;
    case kExponentSign: goto exponent_sign;
    case kExponent: goto exponent;
    case kLiteral: goto literal;
    case kEnd: goto top_end;
    case kError: return;
  }

value:
  while (p != end && IsSpace(*p)) ++p;
  if (p == end) {
    state_ = kValue;
    goto suspend;
  }
value_here:
  c = *p;
  switch (c) {
    case '{':
      ++p;
      OpenObject();
      if (state_ == kError) return;
      goto key_or_close;
    case '[':
      ++p;
      OpenArray();
      if (state_ == kError) return;
      goto value_or_close;
    case '"':
      ++p;
      collect_ = BeginString();
      tokenStart_ = p;
      afterString_ = kAfterValue;
      goto string;
    case 't':
    case 'f':
    case 'n':
      ++p;
      BeginLiteral(c);
      goto literal;
    default:
      if (c != '-' && !IsDigit(c)) {
        Syntax(c, "looking for beginning of value");
        return;
      }
      collect_ = BeginNumber();
      // A number's token includes its first byte, whereas a string's starts after the opening
      // quote.
      tokenStart_ = p++;
      if (c == '-') goto minus;
      if (c == '0') goto zero;
      goto integer;
  }

value_or_close:
  while (p != end && IsSpace(*p)) ++p;
  if (p == end) {
    state_ = kValueOrClose;
    goto suspend;
  }
  // ']' is accepted here only directly after '['. After a comma control goes to `value`, so "[1,]"
  // fails on the bracket.
  if (*p != ']') goto value_here;
  ++p;
  Close();
  goto after_value;

key_or_close:
  while (p != end && IsSpace(*p)) ++p;
  if (p == end) {
    state_ = kKeyOrClose;
    goto suspend;
  }
  if (*p != '}') goto key_here;
  ++p;
  Close();
  goto after_value;

key:
  while (p != end && IsSpace(*p)) ++p;
  if (p == end) {
    state_ = kKey;
    goto suspend;
  }
key_here:
  if (*p != '"') {
    Syntax(*p, "looking for beginning of object key string");
    return;
  }
  ++p;
  // The value is skipped unless EndKey finds a slot for this key. Without the reset, a key that is
  // not collected would leave the previous member's slot in force and its value would overwrite
  // that member.
  slot_ = Slot{};
  collect_ = skipped_ == 0 && !stopped_ && !frames_.empty();
  if (collect_) token_.clear();
  tokenStart_ = p;
  afterString_ = kColon;
  goto string;

colon:
  while (p != end && IsSpace(*p)) ++p;
  if (p == end) {
    state_ = kColon;
    goto suspend;
  }
  if (*p != ':') {
    Syntax(*p, "after object key");
    return;
  }
  ++p;
  goto value;

after_value:
  if (open_.empty()) goto top_end;
  while (p != end && IsSpace(*p)) ++p;
  if (p == end) {
    state_ = kAfterValue;
    goto suspend;
  }
  c = *p;
  if (open_.back() == '{') {
    if (c == ',') {
      ++p;
      // A comma must be followed by a key, so this goes to `key` and not to `key_or_close`;
      // "{\"a\":1,}" fails on the brace.
      goto key;
    }
    if (c == '}') {
      ++p;
      Close();
      goto after_value;
    }
    Syntax(c, "after object key:value pair");
    return;
  }
  if (c == ',') {
    ++p;
    slot_ = Slot{};
    goto value;
  }
  if (c == ']') {
    ++p;
    Close();
    goto after_value;
  }
  Syntax(c, "after array element");
  return;

string:
  for (;;) {
    p = SkipPlain(p, end);
    if (p == end) {
      state_ = kString;
      goto suspend;
    }
    c = *p;
    if (c == '"') break;
    if (c != '\\') {
      Syntax(c, "in string literal");
      return;
    }
    ++p;
  string_escape:
    if (p == end) {
      state_ = kStringEscape;
      goto suspend;
    }
    c = *p++;
    if (c == 'u') {
      hex_ = 4;
    string_hex:
      for (; hex_ > 0; --hex_, ++p) {
        if (p == end) {
          state_ = kStringHex;
          goto suspend;
        }
        if (!IsHex(*p)) {
          Syntax(*p, "in \\u hexadecimal character escape");
          return;
        }
      }
    } else if (std::string_view("\"\\/bfnrt").find(c) == std::string_view::npos) {
      Syntax(c, "in string escape code");
      return;
    }
  }
  // At the closing quote.
  if (collect_) {
    collect_ = false;
    if (afterString_ == kColon) {
      EndKey(p);
    } else {
      EndString(p);
    }
  }
  ++p;
  if (afterString_ == kColon) goto colon;
  goto after_value;

minus:
  if (p == end) {
    state_ = kMinus;
    goto suspend;
  }
  c = *p;
  if (!IsDigit(c)) {
    Syntax(c, "in numeric literal");
    return;
  }
  ++p;
  if (c != '0') goto integer;
// Nothing but a fraction or an exponent may extend a leading zero. In "[01]" the number ends after
// 0, and the 1 is then refused as a byte after an array element.
zero:
  if (p == end) {
    state_ = kZero;
    goto suspend;
  }
  goto after_integer;
integer:
  while (p != end && IsDigit(*p)) ++p;
  // More digits may follow in the next piece, so the number is not finished here: "12" then "3,"
  // must give 123. Only a byte that cannot belong to it, or Finish, ends it.
  if (p == end) {
    state_ = kInt;
    goto suspend;
  }
after_integer:
  if (*p == '.') {
    ++p;
    goto dot;
  }
  if (*p == 'e' || *p == 'E') {
    ++p;
    goto exponent_mark;
  }
  goto number_end;
dot:
  if (p == end) {
    state_ = kDot;
    goto suspend;
  }
  if (!IsDigit(*p)) {
    Syntax(*p, "after decimal point in numeric literal");
    return;
  }
  ++p;
fraction:
  while (p != end && IsDigit(*p)) ++p;
  if (p == end) {
    state_ = kFraction;
    goto suspend;
  }
  if (*p == 'e' || *p == 'E') {
    ++p;
    goto exponent_mark;
  }
  goto number_end;
exponent_mark:
  if (p == end) {
    state_ = kExponentMark;
    goto suspend;
  }
  if (*p == '+' || *p == '-') {
    ++p;
    goto exponent_sign;
  }
  goto exponent_digit;
exponent_sign:
  if (p == end) {
    state_ = kExponentSign;
    goto suspend;
  }
exponent_digit:
  if (!IsDigit(*p)) {
    Syntax(*p, "in exponent of numeric literal");
    return;
  }
  ++p;
exponent:
  while (p != end && IsDigit(*p)) ++p;
  if (p == end) {
    state_ = kExponent;
    goto suspend;
  }
number_end:
  if (collect_) {
    collect_ = false;
    EndNumber(p);
  }
  goto after_value;

literal:
  // The word's end is tested before the piece's end, so a literal that finishes exactly with the
  // piece is complete and needs no help from Finish.
  for (; *literal_ != '\0'; ++literal_, ++p) {
    if (p == end) {
      state_ = kLiteral;
      goto suspend;
    }
    if (*p != *literal_) {
      Syntax(*p, "in literal " + std::string(literalWord_) + " (expecting " +
                     json::QuoteChar(static_cast<unsigned char>(*literal_)) + ")");
      return;
    }
  }
  goto after_value;

top_end:
  while (p != end && IsSpace(*p)) ++p;
  if (p == end) {
    state_ = kEnd;
    return;
  }
  Syntax(*p, "after top-level value");
  return;

suspend:
  if (collect_) token_.append(tokenStart_, static_cast<size_t>(end - tokenStart_));
}

// Errors rank by kind, not by position: a syntax error first, then a cut-off document, then the
// type error. Ending in a state such as kMinus or kDot counts as cut off, since a digit is still
// due.
Error JsonStream::Finish() {
  if (state_ == kError) return Error(syntax_);
  if (open_.empty() && (state_ == kZero || state_ == kInt || state_ == kFraction || state_ == kExponent)) {
    // A number at the top ends with the document.
    static const char kNone[] = "";
    if (collect_) {
      collect_ = false;
      // The last piece may be gone, but its suspend already copied the whole number into token_.
      // Pointing both ends at an empty string makes Token append nothing.
      tokenStart_ = kNone;
      EndNumber(kNone);
    }
    state_ = kEnd;
  }
  if (state_ != kEnd) return Error("unexpected end of JSON input");
  if (!typeError_.empty()) return Error(typeError_);
  return Error();
}

void JsonStream::OpenObject() {
  open_.push_back('{');
  if (open_.size() > kMaxDepth) return Syntax("exceeded max depth");
  if (skipped_ > 0 || slot_.kind == Slot::kSkip) {
    // skipped_ counts the open containers from the outermost skipped one inwards. Everything
    // within that one is skipped too, so frames_ holds just the kept objects around it.
    ++skipped_;
    return;
  }
  if (slot_.kind != Slot::kObject) {
    Mismatch("object");
    ++skipped_;
    return;
  }
  frames_.push_back(Frame{slot_.container, slot_.container->open(slot_.target)});
}

// No slot kind accepts an array, so its contents are always skipped, after a type error if the
// value was to be kept.
void JsonStream::OpenArray() {
  open_.push_back('[');
  if (open_.size() > kMaxDepth) return Syntax("exceeded max depth");
  if (skipped_ == 0 && slot_.kind != Slot::kSkip) Mismatch("array");
  ++skipped_;
  slot_ = Slot{};
}

void JsonStream::Close() {
  open_.pop_back();
  // Skipped containers are the innermost ones, so they close before any frame does. With "a"
  // skipped in {"a":{"b":[1]}}, the count runs 1, 2, 1, 0, and the last brace pops the frame.
  if (skipped_ > 0) {
    --skipped_;
  } else {
    frames_.pop_back();
  }
}

bool JsonStream::BeginString() {
  switch (slot_.kind) {
    case Slot::kSkip:
      return false;
    case Slot::kString:
      token_.clear();
      return true;
    default:
      Mismatch("string");
      return false;
  }
}

bool JsonStream::BeginNumber() {
  switch (slot_.kind) {
    case Slot::kSkip:
      return false;
    case Slot::kInt:
    case Slot::kFloat:
      token_.clear();
      return true;
    default:
      Mismatch("number");
      return false;
  }
}

void JsonStream::BeginLiteral(char first) {
  literalWord_ = first == 't' ? "true" : first == 'f' ? "false" : "null";
  literal_ = literalWord_ + 1;
  if (slot_.kind == Slot::kSkip) return;
  // No slot takes a bool, so true and false are type errors for every kept value. This acts on the
  // first letter; a misspelt word still fails as a syntax error.
  if (first != 'n') return Mismatch("bool");
  // null leaves a value as it is; a container decides for its own.
  if (slot_.kind == Slot::kObject) slot_.container->null(slot_.target);
}

std::string_view JsonStream::Token(const char* p) {
  // An empty token_ means that no byte was carried over, so the token can be viewed in place
  // without a copy. The view holds only until the piece or token_ changes.
  if (token_.empty()) return std::string_view(tokenStart_, static_cast<size_t>(p - tokenStart_));
  token_.append(tokenStart_, static_cast<size_t>(p - tokenStart_));
  return token_;
}

void JsonStream::EndKey(const char* p) {
  std::string_view key = Token(p);
  if (NeedsUnquoting(key)) {
    scratch_.clear();
    json::AppendUnquoted(scratch_, key);
    key = scratch_;
  }
  Frame& f = frames_.back();
  const Container& c = *f.container;
  if (c.entry != nullptr) {
    slot_ = c.entry(f.object, key);
    return;
  }
  // Members usually arrive in the order they are listed.
  const size_t n = c.count;
  // The search starts after the last match and wraps round. With three members and member 1
  // matched last, it tries 2, 0, 1, so keys in listed order hit at the first try and an unknown
  // key costs one full round.
  size_t i = f.next;
  for (size_t tried = 0; tried < n; ++tried) {
    const std::string_view name = c.members[i].name;
    if (name.size() == key.size() && name == key) {
      // Mismatch reads this index to name the member in the error path.
      f.member = static_cast<uint16_t>(i);
      f.next = static_cast<uint16_t>(i + 1 == n ? 0 : i + 1);
      slot_ = c.members[i].slot(f.object);
      return;
    }
    i = i + 1 == n ? 0 : i + 1;
  }
  slot_ = Slot{};
}

void JsonStream::EndString(const char* p) {
  const std::string_view raw = Token(p);
  auto& out = *static_cast<std::string*>(slot_.target);
  out.clear();
  if (NeedsUnquoting(raw)) {
    json::AppendUnquoted(out, raw);
  } else {
    out.assign(raw);
  }
}

void JsonStream::EndNumber(const char* p) {
  const std::string_view literal = Token(p);
  if (slot_.kind == Slot::kInt) {
    // The literal's form decides, not its value: 1.0 and 1e3 are refused for an integer, as is
    // 9223372036854775808, one above the range.
    int64_t n = 0;
    // Go takes an integer member from an integer literal in range only.
    if (literal.find_first_of(".eE") != std::string_view::npos || text::ParseInt(literal, 10, 64, n)) {
      return Mismatch("number " + std::string(literal));
    }
    if (slot_.target != nullptr) *static_cast<int64_t*>(slot_.target) = n;
    return;
  }
  double f = 0;
  if (text::ParseFloat(literal, f)) return Mismatch("number " + std::string(literal));
  *static_cast<double*>(slot_.target) = f;
}

void JsonStream::Mismatch(std::string kind) {
  // The first type error is the one kept. Once stopped_ is set, no key is collected, so the slots
  // of all later values stay at skip.
  if (stopped_) return;
  stopped_ = true;
  std::string type;
  switch (slot_.kind) {
    case Slot::kInt: type = "int64"; break;
    case Slot::kFloat: type = "float64"; break;
    case Slot::kString: type = "string"; break;
    case Slot::kObject: type = slot_.container->type(); break;
    case Slot::kSkip: break;
  }
  slot_ = Slot{};
  // The path: the member being read in each enclosing record.
  std::string_view record;
  std::string path;
  for (const Frame& f : frames_) {
    // Maps add nothing to the path. For a thread pool's queue, the frames of the two maps are
    // passed over, which leaves nodes, thread_pool and queue, prefixed with the innermost record's
    // name.
    if (f.container->members == nullptr) continue;
    record = f.container->record;
    path += '.';
    path += f.container->members[f.member].name;
  }
  typeError_ = "json: cannot unmarshal " + kind;
  // No record is open when the top-level value itself has the wrong type, so there is no field to
  // name.
  if (record.empty()) {
    typeError_ += " into Go value of type ";
  } else {
    typeError_ += " into Go struct field ";
    typeError_ += record;
    typeError_ += path;
    typeError_ += " of type ";
  }
  typeError_ += type;
}

void JsonStream::Syntax(char c, std::string_view context) { Syntax(json::InvalidCharacter(c, context).text()); }

void JsonStream::Syntax(std::string text) {
  syntax_ = std::move(text);
  // This state is final until the next Begin: later pieces are ignored and Finish returns the
  // text.
  state_ = kError;
}

}  // namespace lk::elastic::detail
