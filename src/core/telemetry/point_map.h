// PointMap: the points of a Sample, keyed by metric name.
//
// Map semantics: at most one point per name; Put with a name already present
// replaces that point. The key is the Specimen's own Name, so key and name
// cannot disagree. Points are stored contiguously in insertion order (a
// replaced point keeps its position), which makes building and walking a
// sample of a few hundred points cheap: one allocation per name, no nodes.
//
// A plain value type: copies are deep, moves are cheap. Not thread-safe; a
// PointMap belongs to one thread at a time (the Sample that holds it is moved
// from its producer to the sender).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lk::telemetry {

// One measured point.
struct Specimen {
  std::string Name;      // full metric name, e.g. "es.status.node.jvm.threads.count"
  double Value = 0;      // the measured number
  std::uint8_t Type = 0; // kind code, one ASCII letter (see telemetry.h)
};

class PointMap {
 public:
  using const_iterator = std::vector<Specimen>::const_iterator;

  // Prepares room for n points without further allocation of the table.
  void reserve(std::size_t n);

  // Inserts s, or replaces the point whose Name equals s.Name.
  void Put(Specimen s);

  // The point named `name`, or nullptr. The pointer is valid until the next Put.
  const Specimen* Find(std::string_view name) const;

  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }

 private:
  // The slot that holds `name`, or the empty slot where it belongs.
  std::size_t SlotOf(std::string_view name) const;
  void Rehash(std::size_t slot_count);

  std::vector<Specimen> items_;
  // Open-addressing index into items_ (linear probing): 0 marks an empty
  // slot, i + 1 refers to items_[i]. Its size is 0 or a power of two, kept
  // at least twice the number of items.
  std::vector<std::uint32_t> slots_;
};

}  // namespace lk::telemetry
