// Readable test output for tags.
#pragma once

#include <ostream>

#include "apiclient/records.h"

namespace lk::apiclient {

inline void PrintTo(const Tag& t, std::ostream* os) { *os << "{" << t.Key << " " << t.Value << "}"; }

}  // namespace lk::apiclient
