/*
 * Turns return addresses into readable text. Stack records the current frames and hands them to
 * FormatStack, which numbers them and lets Frame demangle each symbol line.
 */
#include "core/stack.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace lk {
namespace {

// backtrace_symbols gives "module(mangled+0xoff) [0xaddr]"; demangle the name.
std::string Frame(const char* sym) {
  std::string s(sym);
  // The '+' is sought after the '(' so that a module such as libstdc++.so does not supply it.
  // "app(_Z3foov+0x1f) [0x4011]" becomes "foo()+0x1f [0x4011] (app)".
  const auto open = s.find('(');
  const auto plus = s.find('+', open == std::string::npos ? 0 : open);
  const auto close = s.find(')', plus == std::string::npos ? 0 : plus);
  if (open == std::string::npos || plus == std::string::npos || close == std::string::npos || plus == open + 1) {
    return s;
  }
  const std::string mangled = s.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                              std::free);
  const std::string fn = status == 0 && name ? name.get() : mangled;
  return fn + s.substr(plus, close - plus) + s.substr(close + 1) + " (" + s.substr(0, open) + ")";
}

}  // namespace

std::string FormatStack(void* const* frames, int n) {
  if (n <= 0) return "";
  // The array and its strings are one malloc block, so a single free releases all. If it is null,
  // each frame prints as "?".
  std::unique_ptr<char*, void (*)(void*)> syms(backtrace_symbols(frames, n), std::free);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += '#';
    out += std::to_string(i);
    out += ' ';
    out += syms ? Frame(syms.get()[i]) : std::string("?");
    out += '\n';
  }
  return out;
}

std::string Stack() {
  void* frames[64];
  const int n = backtrace(frames, 64);
  return FormatStack(frames + 1, n - 1);  // skip this function
}

}  // namespace lk
