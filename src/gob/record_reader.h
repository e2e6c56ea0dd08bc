// Decodes struct values of the stream into the API records, matching fields
// by name. Internal to the gob module.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "apiclient/records.h"
#include "gob/wire.h"

namespace lk::gob::detail {

class RecordReader {
 public:
  TypeTable& types() { return types_; }

  // Reads a value of wire type `id` (a struct) into `out`.
  void ReadSample(Cursor& c, int64_t id, apiclient::QuerySample& out);

  // The records a wire struct can be decoded into.
  enum Record : uint8_t { kSample, kRule, kExplain };

 private:
  // For each field of wire struct `id`, the record field it lands in (-1:
  // skipped); checked once per (record, type) and kept. nullptr on failure.
  const std::vector<int8_t>* Targets(Cursor& c, Record r, int64_t id);
  bool Compatible(Cursor& c, int want, int64_t id);

  void ReadRules(Cursor& c, int64_t id, apiclient::QuerySample& out);
  void ReadRule(Cursor& c, int64_t id, apiclient::RuleResult& out);
  void ReadExplain(Cursor& c, int64_t id, apiclient::ExplainError& out);
  void ReadInternal(Cursor& c, apiclient::QuerySample& out);

  TypeTable types_;
  // Node-based: pointers handed out stay valid while entries are added.
  std::map<std::pair<Record, int64_t>, std::vector<int8_t>> targets_;
};

}  // namespace lk::gob::detail
