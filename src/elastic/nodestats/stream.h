// Internal to the node-statistics decoder: a JSON decoder fed the document in
// pieces as they arrive, which keeps what its slots name and reads past the
// rest without holding it. Memory is the open containers and the one token
// being kept, whatever the document's size.
//
// The whole document is checked with the rules and texts of Go's scanner
// (json/scan.h), and a syntax error anywhere wins over a type error before
// it, as Go checks a body before decoding it. A value of the wrong kind for
// its slot is a type error in Go's words; decoding stops there and the rest
// is only checked. Strings keep invalid UTF-8 and unpaired surrogate escapes
// as U+FFFD, as Go reads them.
//
// One instance decodes one document at a time; not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "elastic/nodestats/schema.h"

namespace lk::elastic::detail {

class JsonStream {
 public:
  // Starts a document whose top-level value goes to `top`.
  void Begin(Slot top);
  // The next piece of the document.
  void Feed(std::string_view piece);
  // The document ended: its syntax or type error, if any.
  Error Finish();

 private:
  enum State : uint8_t {
    kValue,         // a value begins
    kValueOrClose,  // after '['
    kKeyOrClose,    // after '{'
    kKey,           // after ',' in an object
    kColon,         // after a member name
    kAfterValue,    // after a value
    kString,
    kStringEscape,
    kStringHex,
    kMinus,         // "-"
    kZero,          // "0", "-0"
    kInt,           // integer digits
    kDot,           // "1."
    kFraction,
    kExponentMark,  // "1e"
    kExponentSign,  // "1e+"
    kExponent,
    kLiteral,
    kEnd,           // after the top-level value
    kError,
  };
  struct Frame {
    const Container* container;
    void* object;
    uint16_t member = 0;  // records: the member being read
    uint16_t next = 0;    // records: the member expected next
  };

  // Values as they begin; BeginString and BeginNumber return whether the
  // token is kept.
  void OpenObject();
  void OpenArray();
  bool BeginString();
  bool BeginNumber();
  void BeginLiteral(char first);
  void Close();
  // A kept token ended at `p`.
  void EndKey(const char* p);
  void EndString(const char* p);
  void EndNumber(const char* p);
  std::string_view Token(const char* p);
  // A value of kind `kind` ("number 1.5", "string", ...) where the slot
  // wants another.
  void Mismatch(std::string kind);
  void Syntax(char c, std::string_view context);
  void Syntax(std::string text);

  State state_ = kEnd;
  State afterString_ = kAfterValue;  // kColon for a member name
  std::vector<char> open_;           // '{' or '[' of every open container
  std::vector<Frame> frames_;        // the kept objects among them
  uint32_t skipped_ = 0;             // open containers inside the innermost kept one
  Slot slot_;                        // what the value beginning next is for
  bool stopped_ = false;             // a type error: nothing more is kept
  bool collect_ = false;             // the token being scanned is kept
  const char* tokenStart_ = nullptr; // its bytes in the current piece
  std::string token_;                // its bytes from earlier pieces
  std::string scratch_;
  const char* literalWord_ = nullptr;  // "true", "false" or "null"
  const char* literal_ = nullptr;      // the rest of it still expected
  uint8_t hex_ = 0;                  // \u digits still expected
  std::string syntax_;
  std::string typeError_;
};

}  // namespace lk::elastic::detail
