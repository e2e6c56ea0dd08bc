// Internal to package elastic: the decoding helpers of the client's answer
// records, shared with the rest of the agent in core/json/decode.h (Go's
// encoding/json rules and error texts).
#pragma once

#include "core/json/decode.h"

namespace lk::elastic::jsondecode {

using namespace lk::json;  // KindOf, TypeError, SyntaxError, Parse, RootObject, Member, Find

}  // namespace lk::elastic::jsondecode
