// Internal to the catalogue: tables of reported statistics and the one way
// of turning a row into a point.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/telemetry/telemetry.h"

namespace lk::es_metrics::catalogue {

// The kind codes, spelled as in the catalogue's tables.
inline constexpr std::uint8_t g = telemetry::kTypeLevel;
inline constexpr std::uint8_t d = telemetry::kTypeRunningTotal;

// One reported statistic of record R: the name after the prefix, the member
// it is taken from and its kind.
template <class R>
struct Stat {
  std::string_view name;
  int64_t R::*member;
  std::uint8_t kind;
};

// Puts the point prefix + (entry + "." when entry is not empty) + name,
// building the name with a single allocation.
void Put(telemetry::Sample& sample, std::string_view prefix, std::string_view entry,
         std::string_view name, double value, std::uint8_t kind);

// One point per row, taken from a record held by value.
template <class R, std::size_t N>
void PutAll(telemetry::Sample& sample, std::string_view prefix, std::string_view entry,
            const R& record, const Stat<R> (&rows)[N]) {
  for (const Stat<R>& row : rows) {
    Put(sample, prefix, entry, row.name, static_cast<double>(record.*row.member), row.kind);
  }
}

// One point per row when the record is present; nothing otherwise.
template <class R, std::size_t N>
void PutAll(telemetry::Sample& sample, std::string_view prefix, std::string_view entry,
            const std::optional<R>& record, const Stat<R> (&rows)[N]) {
  if (record) PutAll(sample, prefix, entry, *record, rows);
}

template <class R, std::size_t N>
void PutAll(telemetry::Sample& sample, std::string_view prefix, const std::optional<R>& record,
            const Stat<R> (&rows)[N]) {
  PutAll(sample, prefix, {}, record, rows);
}

template <class R, std::size_t N>
void PutAll(telemetry::Sample& sample, std::string_view prefix, const R& record,
            const Stat<R> (&rows)[N]) {
  PutAll(sample, prefix, {}, record, rows);
}

}  // namespace lk::es_metrics::catalogue
