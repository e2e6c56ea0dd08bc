/*
 * Keeps points in a vector in insertion order and finds them by name through a separate hash table
 * of 1-based indexes. Put and Find share the probe in SlotOf, which ends because at least half the
 * slots stay empty; Put and reserve keep it so through Rehash.
 */
#include "core/telemetry/point_map.h"

#include <functional>
#include <ostream>
#include <utility>

namespace lk::telemetry {
namespace {

constexpr std::size_t kMinSlots = 16;

std::size_t SlotsFor(std::size_t n) {
  // The count stays a power of two so that a mask can pick the slot; 9 points need 18 slots and
  // get 32.
  std::size_t slots = kMinSlots;
  while (slots < 2 * n) slots *= 2;
  return slots;
}

}  // namespace

std::size_t MetricName::Hash(std::string_view text) noexcept {
  return std::hash<std::string_view>{}(text);
}

std::ostream& operator<<(std::ostream& os, const MetricName& n) { return os << n.view(); }

void PointMap::reserve(std::size_t n) {
  items_.reserve(n);
  if (SlotsFor(n) > slots_.size()) Rehash(SlotsFor(n));
}

void PointMap::Put(Specimen s) {
  // Growing must precede SlotOf, because Rehash moves the slots and a new map has none to probe.
  if (2 * (items_.size() + 1) > slots_.size()) Rehash(SlotsFor(items_.size() + 1));
  const std::size_t slot = SlotOf(s.Name, s.Name.hash());
  if (slots_[slot] != 0) {
    items_[slots_[slot] - 1] = std::move(s);
    return;
  }
  items_.push_back(std::move(s));
  slots_[slot] = static_cast<std::uint32_t>(items_.size());
}

const Specimen* PointMap::Find(std::string_view name) const {
  if (slots_.empty()) return nullptr;
  const std::uint32_t ref = slots_[SlotOf(name, MetricName::Hash(name))];
  return ref == 0 ? nullptr : &items_[ref - 1];
}

std::size_t PointMap::SlotOf(std::string_view name, std::size_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = hash & mask;
  while (slots_[slot] != 0) {
    const MetricName& held = items_[slots_[slot] - 1].Name;
    if (held.hash() == hash && held.view() == name) break;
    slot = (slot + 1) & mask;
  }
  return slot;
}

void PointMap::Rehash(std::size_t slot_count) {
  slots_.assign(slot_count, 0);
  const std::size_t mask = slot_count - 1;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    std::size_t slot = items_[i].Name.hash() & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<std::uint32_t>(i + 1);
  }
}

}  // namespace lk::telemetry
