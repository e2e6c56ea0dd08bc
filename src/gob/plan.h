// The interface value of a sample's Plan field, turned into the JSON text
// Go's encoding/json writes for the decoded Go value. Internal to the gob
// module.
#pragma once

#include <optional>
#include <string>

#include "gob/wire.h"

namespace lk::gob::detail {

// Reads one interface value at `c`, defining in `types` the types sent with
// it. A nil interface leaves `out` empty; a value of a basic type or a slice
// of one sets it to the value's JSON text, and `isText` to whether it was a
// string. A well-formed value of any other type, or one without a JSON form
// or out of its type's range, is refused (Cursor::Refuse); malformed bytes
// fail the cursor.
void DecodePlan(Cursor& c, TypeTable& types, std::optional<std::string>& out, bool& isText);

}  // namespace lk::gob::detail
