// PointMap: the points of a Sample, keyed by metric name.
//
// Map semantics: at most one point per name; Put with a name already present
// replaces that point. The key is the Specimen's own Name, so key and name
// cannot disagree. Points are stored contiguously in insertion order (a
// replaced point keeps its position), which makes building and walking a
// sample of a few hundred points cheap: no nodes, and names carry their hash
// (a name borrowed from a table built once costs neither an allocation nor
// hashing per put).
//
// A plain value type: copies are deep, moves are cheap. Not thread-safe; a
// PointMap belongs to one thread at a time (the Sample that holds it is moved
// from its producer to the sender).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lk::telemetry {

// A metric name with its hash. Either owns its text (built from a string) or
// borrows the text of another name (Borrow), which then must stay unchanged
// and alive for as long as the borrowing copy or any copy of it is used;
// producers that put the same names every tick keep them in tables that live
// for the process and put borrowed copies.
class MetricName {
 public:
  MetricName() : MetricName(std::string()) {}
  MetricName(std::string text) : owned_(std::move(text)), hash_(Hash(owned_)) {}
  MetricName(const char* text) : MetricName(std::string(text)) {}

  // A copy that refers to this name's text instead of copying it.
  MetricName Borrow() const noexcept { return MetricName(view(), hash_); }

  std::string_view view() const noexcept {
    return borrowed_ ? std::string_view(borrowed_, size_) : std::string_view(owned_);
  }
  operator std::string_view() const noexcept { return view(); }
  operator std::string() const { return std::string(view()); }  // a copy of the text
  std::size_t size() const noexcept { return view().size(); }
  std::size_t hash() const noexcept { return hash_; }

  friend bool operator==(const MetricName& a, std::string_view b) noexcept { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& os, const MetricName& n);  // the text

  // The hash a name with text `text` carries.
  static std::size_t Hash(std::string_view text) noexcept;

 private:
  MetricName(std::string_view borrowed, std::size_t hash) noexcept
      : borrowed_(borrowed.data()), size_(borrowed.size()), hash_(hash) {}

  std::string owned_;              // the text when owned
  const char* borrowed_ = nullptr; // the text when borrowed (then owned_ is empty)
  std::size_t size_ = 0;           // length of the borrowed text
  std::size_t hash_ = 0;           // Hash(view())
};

// One measured point.
struct Specimen {
  MetricName Name;       // full metric name, e.g. "es.status.node.jvm.threads.count"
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
  // The slot that holds `name` (whose hash is `hash`), or the empty slot
  // where it belongs.
  std::size_t SlotOf(std::string_view name, std::size_t hash) const;
  void Rehash(std::size_t slot_count);

  std::vector<Specimen> items_;
  // Open-addressing index into items_ (linear probing): 0 marks an empty
  // slot, i + 1 refers to items_[i]. Its size is 0 or a power of two, kept
  // at least twice the number of items.
  std::vector<std::uint32_t> slots_;
};

}  // namespace lk::telemetry
