// Option value parsing: the texts an option takes from the command line, the
// environment, a configuration file or the hosted API. The first input byte
// picks the parser, the rest is the text. Where a value prints back as a
// text (Value::String), that text must parse to the same value again.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agents/dbcommon/binding.h"
#include "agents/metricagent/delimiters.h"
#include "agents/metricagent/sample_text_whitelist.h"
#include "agents/ps/bindings.h"
#include "config/value.h"
#include "core/text.h"

namespace {

using lk::Error;

[[noreturn]] void Fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "option_values_fuzz: %s: %s\n", what, lk::text::Quote(text).c_str());
  std::abort();
}

// Sets `v` from `text`; when that succeeds, sets a second value from the
// printed text and compares the printed forms.
template <class V>
void RoundTrip(V& first, V& second, std::string_view text) {
  if (first.Set(text)) return;
  const std::string printed = first.String();
  if (Error err = second.Set(printed)) Fail("printed value does not parse", printed);
  if (second.String() != printed) Fail("printed value parses to another value", printed);
}

template <class T>
void Variable(std::string_view text) {
  T a{}, b{};
  lk::config::VariableValue<T> va(a), vb(b);
  RoundTrip(va, vb, text);
  if constexpr (std::is_same_v<T, double>) {
    if (std::isnan(a) != std::isnan(b) || (!std::isnan(a) && std::bit_cast<uint64_t>(a) != std::bit_cast<uint64_t>(b))) {
      Fail("float changed on the round trip", text);
    }
  } else {
    if (a != b) Fail("value changed on the round trip", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 12) {
    case 0: Variable<bool>(text); break;
    case 1: Variable<int32_t>(text); break;
    case 2: Variable<int64_t>(text); break;
    case 3: Variable<uint32_t>(text); break;
    case 4: Variable<uint64_t>(text); break;
    case 5: Variable<double>(text); break;
    case 6: Variable<lk::text::Duration>(text); break;
    case 7: {
      lk::config::StringSlice a, b;
      RoundTrip(a, b, text);
      if (a.items != b.items) Fail("list changed on the round trip", text);
      break;
    }
    case 8: {
      lk::metricagent::Delimiters a, b;
      RoundTrip(a, b, text);
      break;
    }
    case 9: {
      uint64_t id = 0;
      (void)lk::metricagent::parseQueryID(text, id);
      lk::metricagent::SampleTextWhitelist list;
      (void)lk::metricagent::AddSampleTextWhitelist(list, text);
      break;
    }
    case 10: {
      std::string host, port;
      if (lk::metricagent::GetHostPortFromBinding(text, host, port)) break;
      if (host.empty() || port.empty()) Fail("empty side accepted", text);
      std::string host2, port2;
      if (lk::metricagent::GetHostPortFromBinding(host + ":" + port, host2, port2) || host2 != host ||
          port2 != port) {
        Fail("host and port do not split back", text);
      }
      break;
    }
    case 11: {
      if (const auto b = lk::ps::ParseBindings(text, false)) {
        if (b->bind.empty()) Fail("empty binding list accepted", text);
      }
      break;
    }
  }
  return 0;
}
