// Internal to the node-statistics decoder: what the decoder keeps of each
// JSON value, described as data so that a decoder fed the answer in pieces
// can act on each value as its bytes arrive.
//
// A Slot says what to do with the next value: skip it, store a number or a
// string at `target`, or read an object through a Container. A Container is
// either a record, whose kept members are listed by name, or a map, whose
// entries are resolved key by key. Everything is static data or plain
// functions; pointers in a Slot refer into the record being filled.
//
// A record type T is made readable by a specialisation of Codec<T> with
//   static constexpr std::string_view kName;  // record name in error texts
//   static constexpr Member kMembers[];       // the kept members
// and, for a record kept as entries of a map (std::array of optional T),
// `static constexpr const auto& kEntryNames`, the sorted entry names.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace lk::elastic::detail {

struct Container;

struct Slot {
  enum Kind : uint8_t {
    kSkip,    // read past, checked only for syntax
    kInt,     // int64_t at target (none: checked, then dropped)
    kFloat,   // double at target
    kString,  // std::string at target
    kObject,  // through `container`, whose object is target
  };
  Kind kind = kSkip;
  void* target = nullptr;
  const Container* container = nullptr;
};

// A kept member of a record: its JSON name and the slot for its value.
struct Member {
  std::string_view name;
  Slot (*slot)(void* record);
};

struct Container {
  std::string (*type)();         // Go type in type errors
  void* (*open)(void* target);   // at '{': the object members go into
  void (*null)(void* target);    // at null
  // Records: the kept members and the record's name in error paths.
  const Member* members = nullptr;
  size_t count = 0;
  std::string_view record{};
  // Maps: the slot of the entry under `key` of the object `open` gave.
  Slot (*entry)(void* object, std::string_view key) = nullptr;
};

template <class T>
struct Codec;

template <class T>
concept Record = requires { Codec<T>::kMembers; };

// The position of `key` in the sorted list `names`, or N.
template <size_t N>
size_t FindName(const std::array<std::string_view, N>& names, std::string_view key) {
  const auto it = std::lower_bound(names.begin(), names.end(), key);
  return it != names.end() && *it == key ? static_cast<size_t>(it - names.begin()) : N;
}

// Go's type text of a record type.
template <Record T>
std::string GoType() {
  return "elastic." + std::string(Codec<T>::kName);
}

void* Same(void* target);
void Leave(void* target);

// A record held by value: null leaves it.
template <Record T>
inline constexpr Container kRecordOf = {
    GoType<T>, Same, Leave, Codec<T>::kMembers, std::size(Codec<T>::kMembers), Codec<T>::kName, nullptr};

// A reference to a record: null empties it; an object is read into it,
// creating it first when empty (a repeated member merges, as Go does).
template <Record T>
inline constexpr Container kOptionalOf = {
    GoType<T>,
    [](void* t) -> void* {
      auto& o = *static_cast<std::optional<T>*>(t);
      if (!o) o.emplace();
      return &*o;
    },
    [](void* t) { static_cast<std::optional<T>*>(t)->reset(); },
    Codec<T>::kMembers,
    std::size(Codec<T>::kMembers),
    Codec<T>::kName,
    nullptr};

// A map of records of which only the entries named in Codec<T>::kEntryNames
// are kept, entry i under name i; a repeated key replaces its entry.
template <Record T, size_t N>
inline constexpr Container kEntriesOf = {
    [] { return "map[string]*" + GoType<T>(); },
    Same,
    [](void* t) {
      for (auto& e : *static_cast<std::array<std::optional<T>, N>*>(t)) e.reset();
    },
    nullptr,
    0,
    {},
    [](void* object, std::string_view key) -> Slot {
      static_assert(std::size(Codec<T>::kEntryNames) == N && std::ranges::is_sorted(Codec<T>::kEntryNames));
      const size_t i = FindName(Codec<T>::kEntryNames, key);
      if (i == N) return Slot{};
      auto& entry = (*static_cast<std::array<std::optional<T>, N>*>(object))[i];
      entry.reset();
      return Slot{Slot::kObject, &entry, &kOptionalOf<T>};
    }};

// A map of floats of which only `Keys` are kept; a kept key that is absent
// reads as 0, and so does one given as null.
template <const auto& Keys>
inline constexpr Container kFloatsOf = {
    [] { return std::string("map[string]float64"); },
    [](void* t) -> void* {
      auto& o = *static_cast<std::optional<std::array<double, std::size(Keys)>>*>(t);
      if (!o) o.emplace();
      return o->data();
    },
    [](void* t) { static_cast<std::optional<std::array<double, std::size(Keys)>>*>(t)->reset(); },
    nullptr,
    0,
    {},
    [](void* object, std::string_view key) -> Slot {
      for (size_t i = 0; i < std::size(Keys); ++i) {
        if (Keys[i] != key) continue;
        double* d = static_cast<double*>(object) + i;
        *d = 0;
        return Slot{Slot::kFloat, d};
      }
      return Slot{};
    }};

inline Slot SlotFor(int64_t& v) { return {Slot::kInt, &v}; }
inline Slot SlotFor(double& v) { return {Slot::kFloat, &v}; }
inline Slot SlotFor(std::string& v) { return {Slot::kString, &v}; }
template <Record T>
Slot SlotFor(T& v) {
  return {Slot::kObject, &v, &kRecordOf<T>};
}
template <Record T>
Slot SlotFor(std::optional<T>& v) {
  return {Slot::kObject, &v, &kOptionalOf<T>};
}
template <Record T, size_t N>
Slot SlotFor(std::array<std::optional<T>, N>& v) {
  return {Slot::kObject, &v, &kEntriesOf<T, N>};
}

// The slot of the data member M (a pointer to member of some record).
template <class P>
struct MemberPointer;
template <class R, class T>
struct MemberPointer<T R::*> {
  using Class = R;
};
template <auto M>
Slot Kept(void* record) {
  return SlotFor(static_cast<typename MemberPointer<decltype(M)>::Class*>(record)->*M);
}

}  // namespace lk::elastic::detail
