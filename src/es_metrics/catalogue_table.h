// Internal to the catalogue: tables of reported statistics and the ways of
// turning a row into a point.
//
// The catalogue puts the same names every tick, so each table's full names
// are built once, in a Table that lives for the process, and points borrow
// them (telemetry::MetricName::Borrow): a tick neither builds nor hashes a
// name. Put builds a name on the spot, for names not known in advance.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// prefix + (entry + "." when entry is not empty) + name, in one allocation.
std::string FullName(std::string_view prefix, std::string_view entry, std::string_view name);

// Puts the point FullName(prefix, entry, name), owning its name.
void Put(telemetry::Sample& sample, std::string_view prefix, std::string_view entry,
         std::string_view name, double value, std::uint8_t kind);

// Puts the point named by a copy borrowed from `name`, which must outlive
// the sample (a name of a table that lives for the process).
inline void PutBorrowed(telemetry::Sample& sample, const telemetry::MetricName& name, double value,
                        std::uint8_t kind) {
  sample.Points.Put(telemetry::Specimen{name.Borrow(), value, kind});
}

// The rows of one table under prefix (+ entry + "."), with their full names.
// Points put through a Table borrow its names, so a Table must outlive every
// sample it fills: keep it for the life of the process, built once and never
// destroyed (`const auto& kT = *new Table(...)` at namespace scope), so that
// samples still in flight while the process exits keep valid names.
template <class R, std::size_t N>
class Table {
 public:
  Table(std::string_view prefix, std::string_view entry, const Stat<R> (&rows)[N]) : rows_(rows) {
    for (std::size_t i = 0; i < N; ++i) names_[i] = FullName(prefix, entry, rows[i].name);
  }
  Table(std::string_view prefix, const Stat<R> (&rows)[N]) : Table(prefix, {}, rows) {}

  // One point per row, taken from the record.
  void PutAll(telemetry::Sample& sample, const R& record) const {
    for (std::size_t i = 0; i < N; ++i) {
      PutBorrowed(sample, names_[i], static_cast<double>(record.*rows_[i].member), rows_[i].kind);
    }
  }
  // One point per row when the record is present; nothing otherwise.
  void PutAll(telemetry::Sample& sample, const std::optional<R>& record) const {
    if (record) PutAll(sample, *record);
  }

 private:
  const Stat<R>* rows_;
  std::array<telemetry::MetricName, N> names_;
};

// The full names of `names` under prefix (+ entry + ".").
template <std::size_t K>
std::array<telemetry::MetricName, K> Names(std::string_view prefix, std::string_view entry,
                                           const std::array<std::string_view, K>& names) {
  std::array<telemetry::MetricName, K> out;
  for (std::size_t i = 0; i < K; ++i) out[i] = FullName(prefix, entry, names[i]);
  return out;
}

// One Table per entry of `entries`, all with the same rows.
template <class R, std::size_t N, std::size_t K>
std::vector<Table<R, N>> PerEntry(std::string_view prefix,
                                  const std::array<std::string_view, K>& entries,
                                  const Stat<R> (&rows)[N]) {
  std::vector<Table<R, N>> out;
  out.reserve(K);
  for (std::string_view entry : entries) out.emplace_back(prefix, entry, rows);
  return out;
}

}  // namespace lk::es_metrics::catalogue
