// Byte classes of the query scanner (internal to lk_digest).
#pragma once

#include <array>
#include <cstdint>

namespace lk::digest::bytes {

enum : uint16_t {
  kSpace = 1 << 0,       // 0x00-0x20 and 0xA0
  kDigit = 1 << 1,       // 0-9
  kHex = 1 << 2,         // 0-9 a-f A-F
  kHexLetter = 1 << 3,   // a-f A-F
  kLetter = 1 << 4,      // a-z A-Z
  kLower = 1 << 5,       // a-z
  kUpper = 1 << 6,       // A-Z
  kWord = 1 << 7,        // letters, digits, "_"
  kTokenStart = 1 << 8,  // bytes that can start a token after a value list
};

constexpr std::array<uint16_t, 256> MakeClasses() {
  std::array<uint16_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool digit = c >= '0' && c <= '9';
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool hexLetter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    uint16_t v = 0;
    if (c <= 0x20 || c == 0xA0) v |= kSpace;
    if (digit) v |= kDigit;
    if (digit || hexLetter) v |= kHex;
    if (hexLetter) v |= kHexLetter;
    if (lower || upper) v |= kLetter;
    if (lower) v |= kLower;
    if (upper) v |= kUpper;
    if (digit || lower || upper || c == '_') v |= kWord;
    if (digit || lower || upper || c == '"' || c == '#' || c == '%' || c == '*' || c == '+' || c == '-' || c == '/' ||
        c == ';' || c == '<' || c == '=' || c == '>' || c == '_' || c == '`') {
      v |= kTokenStart;
    }
    t[static_cast<size_t>(c)] = v;
  }
  return t;
}

inline constexpr std::array<uint16_t, 256> kClasses = MakeClasses();

// Whether `c` is in any of the classes of `mask`.
constexpr bool Is(char c, uint16_t mask) { return (kClasses[static_cast<unsigned char>(c)] & mask) != 0; }

constexpr char Lower(char c) { return Is(c, kUpper) ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace lk::digest::bytes
