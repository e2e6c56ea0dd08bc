// The query identifiers whose samples keep their text even when
// disable-sampling-text strips it, filled at start-up from
// "sample-text-whitelist".
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string_view>
#include <unordered_set>

#include "core/error.h"

namespace lk::metricagent {

// Thread-safe: Add takes the write lock, Contains the read lock.
class SampleTextWhitelist {
 public:
  void Add(uint64_t id);
  bool Contains(uint64_t id) const;
  size_t Size() const;
  void Clear();

 private:
  mutable std::shared_mutex mu_;
  std::unordered_set<uint64_t> ids_;
};

// The process-wide whitelist.
SampleTextWhitelist& sampleTextWhitelist();

// Reads a query identifier: exactly 16 characters are hexadecimal; any other
// text is decimal, and when that fails or gives 0, hexadecimal, whose result
// (value or strconv error) counts. "00000000000000ff", "255" and "ff" all
// give 255.
Error parseQueryID(std::string_view s, uint64_t& out);

// Adds the identifiers of `list`, pieces separated by ", " (a bare comma does
// not separate), stopping at the first piece that does not read; the pieces
// before it stay added. Returns that piece's error.
Error AddSampleTextWhitelist(SampleTextWhitelist& whitelist, std::string_view list);

}  // namespace lk::metricagent
