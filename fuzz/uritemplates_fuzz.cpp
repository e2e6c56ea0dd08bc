// URI Template expansion of any template with text, list and map values.
// Checks that a failed expansion leaves the output as it was, and that when
// the template itself holds no "%", every "%" of the expansion starts an
// escape of two hexadecimal digits and the value "a%2F" never passes
// unescaped.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "elastic/uritemplates/uritemplates.h"

namespace {

using lk::uritemplates::List;
using lk::uritemplates::Map;
using lk::uritemplates::Value;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "uritemplates_fuzz: %s\n", what);
  std::abort();
}

const std::map<std::string, Value>& Vars() {
  static const std::map<std::string, Value> vars = {
      {"node_id", std::string("_local")},
      {"var", std::string("value")},
      {"empty", std::string("")},
      {"pct", std::string("a%2F")},
      {"greek", std::string("\xCE\xB1\xCE\xB2\xCE\xB3")},
      {"bad", std::string("\xCE\xFF\x80 x")},
      {"list", List{"red", "green", "a%2F"}},
      {"empty_list", List{}},
      {"keys", Map{{"semi", ";"}, {"pct", "a%2F"}}},
      {"a.b", std::string("dotted")},
  };
  return vars;
}

const std::map<std::string, std::string>& TextVars() {
  static const std::map<std::string, std::string> vars = {
      {"var", "value"}, {"pct", "a%2F"}, {"empty", ""}, {"greek", "\xCE\xB1\xCE\xB2"}};
  return vars;
}

void Check(std::string_view tmpl, const lk::Error& err, const std::string& out) {
  if (err) {
    if (out != "unchanged") Fail("failed expansion changed the output");
    return;
  }
  if (tmpl.find('%') != std::string_view::npos) return;
  if (out.find("a%2F") != std::string::npos) Fail("a value's % passed unescaped");
  for (size_t i = out.find('%'); i != std::string::npos; i = out.find('%', i + 1)) {
    if (i + 2 >= out.size() || !std::isxdigit(static_cast<unsigned char>(out[i + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(out[i + 2]))) {
      Fail("% without two hexadecimal digits");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view tmpl(reinterpret_cast<const char*>(data), size);
  std::string out = "unchanged";
  lk::Error err = lk::uritemplates::ExpandValues(tmpl, Vars(), out);
  Check(tmpl, err, out);
  out = "unchanged";
  err = lk::uritemplates::Expand(tmpl, TextVars(), out);
  Check(tmpl, err, out);
  return 0;
}
