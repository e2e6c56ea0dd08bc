// The interface value of a sample's Plan field, turned into the JSON text
// Go's encoding/json writes for the decoded Go value. Internal to the gob
// module.
#pragma once

#include <optional>
#include <string>

#include "gob/wire.h"

namespace lk::gob::detail {

// Reads one interface value at `c`. A nil interface leaves `out` empty; a
// value of a basic type sets it to the value's JSON text, and `isText` to
// whether it was a string; anything else fails the cursor.
void DecodePlan(Cursor& c, std::optional<std::string>& out, bool& isText);

}  // namespace lk::gob::detail
