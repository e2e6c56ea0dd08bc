// The receiver's output forms of one observation, each a single line
// without its line end.
#pragma once

#include <string>
#include <string_view>

#include "core/telemetry/telemetry.h"

namespace lk::aggrreceiver {

// "host ts name value kind": decimal host and timestamp, the name as it is
// (quoted Go-style when it is empty or holds spaces or control bytes), the
// value in plain fixed-point decimal with the shortest round-trip digits
// ("NaN", "+Inf", "-Inf"), and the kind as one character (a
// kind byte that is not a printable character as 0x followed by two hex digits).
std::string FormatText(const telemetry::Observation& o);

// {"host":5,"ts":100,"name":"x","value":1,"kind":"g","proto":"binary"};
// a value that JSON cannot carry (NaN, infinities) is written as the text
// "NaN", "+Inf" or "-Inf".
std::string FormatJson(const telemetry::Observation& o, std::string_view proto);

}  // namespace lk::aggrreceiver
