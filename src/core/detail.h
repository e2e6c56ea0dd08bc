// The detail form of Go's %#v: a value written as a literal, with the type
// names of records, lists and maps and the names of record fields, such as
//   []apiclient.AgentFeature{apiclient.AgentFeature{Name:"x", Ts:0x5}}
// A record's form is built from the forms of its fields with DetailRecord;
// lists with DetailList. All functions are pure and thread-safe.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace lk::text {

// Texts quoted as %q quotes them.
std::string Detail(std::string_view s);
inline std::string Detail(const char* s) { return Detail(std::string_view(s ? s : "")); }
inline std::string Detail(const std::string& s) { return Detail(std::string_view(s)); }
inline std::string Detail(bool b) { return b ? "true" : "false"; }
// Signed integers in decimal; unsigned ones in hexadecimal with "0x", as
// Go prints them under %#v.
std::string DetailInt(int64_t n);
std::string DetailUint(uint64_t n);
template <std::integral T>
  requires(!std::is_same_v<T, bool> && !std::is_same_v<T, char>)
std::string Detail(T n) {
  if constexpr (std::is_signed_v<T>) {
    return DetailInt(n);
  } else {
    return DetailUint(n);
  }
}
// map[string]string{"a":"1", "b":"2"} in key order. An empty map is what Go
// prints for a nil map: map[string]string(nil).
std::string Detail(const std::map<std::string, std::string>& m);

// "<type>{Field:value, ...}" with the fields in the order added.
class DetailRecord {
 public:
  explicit DetailRecord(std::string_view type) : text_(type) { text_ += '{'; }
  // Adds a field whose value is written with Detail.
  template <class T>
  DetailRecord& Field(std::string_view name, const T& value) {
    return FieldText(name, Detail(value));
  }
  // Adds a field whose value's detail form the caller has written.
  DetailRecord& FieldText(std::string_view name, std::string_view detail);
  std::string String() const { return text_ + '}'; }

 private:
  std::string text_;
  bool first_ = true;
};

// "[]<elemType>{a, b}" with each item written by `detail`; an empty list is
// what Go prints for a nil slice: []<elemType>(nil).
template <class T, class F>
std::string DetailList(std::string_view elemType, const std::vector<T>& items, F detail) {
  std::string out = "[]";
  out += elemType;
  if (items.empty()) return out + "(nil)";
  out += '{';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += detail(items[i]);
  }
  return out + '}';
}

}  // namespace lk::text
