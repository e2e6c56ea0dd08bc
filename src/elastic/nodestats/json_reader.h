// Internal to the node-statistics decoder: typed reading of kept members from
// a simdjson On-Demand document, with the kind rules of standard JSON
// decoding and Go's text for a value of the wrong kind.
//
// Every reader returns false after recording why in the Reader; the caller
// stops at once and the failure travels up, each enclosing record adding its
// member name to the failure's path. Members a record does not keep are left
// untouched, which makes the iterator skip them unread.
//
// A record type T is made readable by a specialisation of Codec<T> with
//   static constexpr std::string_view kName;   // record name in error texts
//   static constexpr Member<T> kMembers[];     // the kept members
// and, for a record kept as entries of a map (Reader::Read of an array of
// optional T), `static constexpr const auto& kEntryNames` naming them.
//
// A Reader belongs to one decoding call; the views it holds point into the
// parser's buffers and are valid until that call returns.
#pragma once

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace lk::elastic::detail {

namespace od = simdjson::ondemand;

class Reader;

template <class T>
struct Codec;

// A kept member of record R: its JSON name and how it is read.
template <class R>
struct Member {
  std::string_view name;
  bool (*read)(Reader&, od::value, R&);
};

template <class T>
concept Record = requires { Codec<T>::kMembers; };

// Equality of a key and a name; most keys differ from most names in length
// or first byte, which is checked before the bytes are compared.
inline bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || (a[0] == b[0] && a == b));
}

// The position of `key` in the sorted list `names`, or N.
template <size_t N>
size_t FindName(const std::array<std::string_view, N>& names, std::string_view key) {
  const auto it = std::lower_bound(names.begin(), names.end(), key);
  return it != names.end() && *it == key ? static_cast<size_t>(it - names.begin()) : N;
}

class Reader {
 public:
  // The kinds of members. Integers are int64, floats float64.
  bool Read(od::value v, int64_t& out);
  bool Read(od::value v, double& out);
  bool Read(od::value v, std::string& out);
  // A record held by value: an object is read into `out`, null leaves it.
  template <Record T>
  bool Read(od::value v, T& out);
  // A reference to a record: null empties it; an object is read into it,
  // creating it first when empty.
  template <Record T>
  bool Read(od::value v, std::optional<T>& out);
  // A map of records of which only the entries named in Codec<T>::kEntryNames
  // (a sorted list) are kept, entry i under name i; other entries are skipped
  // unread.
  template <Record T, size_t N>
  bool Read(od::value v, std::array<std::optional<T>, N>& out);
  // A map of floats of which only `keys` are kept; a kept key that is absent
  // reads as 0.
  template <size_t N>
  bool ReadFloats(od::value v, const std::array<std::string_view, N>& keys,
                  std::optional<std::array<double, N>>& out);

  // Reads the members of `o` that T keeps.
  template <Record T>
  bool Members(od::object o, T& out);

  // The key of a member, unescaped only when it holds an escape.
  bool Key(od::field& f, std::string_view& key) {
    const char* raw = f.key().raw();
    const char* p = raw;
    while (*p != '"' && *p != '\\') ++p;  // the string is known to be closed
    if (*p == '"') {
      key = std::string_view(raw, static_cast<size_t>(p - raw));
      return true;
    }
    return UnescapedKey(f, key);
  }

  // Failures. Each returns false.
  // A value of kind `t` cannot be held by a member of Go type `type`.
  bool Mismatch(od::json_type t, std::string_view type);
  // After a value failed to read as an object: true for null, else the
  // failure (a mismatch against Go type `type`, or malformed JSON).
  bool NotObject(od::value& v, std::string_view type);
  // The document is not valid JSON: simdjson's error, or a text of our own.
  bool Syntax(simdjson::error_code e);
  bool Syntax(std::string text);

  // Adds an enclosing member to the path of the recorded failure; `record`
  // holds the member and becomes the failure's record when none is set yet.
  void Enclose(std::string_view record, std::string_view member);

  // The recorded failure as an error.
  Error Failure() const;
  // Whether the failure is malformed JSON rather than a value of the wrong kind.
  bool IsSyntax() const { return !syntax_.empty(); }
  // simdjson's error when the parser refused the document.
  simdjson::error_code SyntaxCode() const { return code_; }

 private:
  bool UnescapedKey(od::field& f, std::string_view& key);
  bool Kind(od::value& v, od::json_type& t);
  bool Null(od::value& v);
  // After a number read failed: the reason, for a member of Go type `type`.
  bool NotNumber(od::value& v, std::string_view type);
  bool Mismatch(std::string value, std::string_view type);

  std::string syntax_;                  // set for a document that is not JSON
  simdjson::error_code code_ = simdjson::SUCCESS;
  std::string value_;                   // "number 1.5", "string", ...
  std::string type_;                    // Go type of the member
  std::string_view record_;             // innermost record holding the member
  std::vector<std::string_view> path_;  // member names, innermost first
};

// Go's type text of a reference to T.
template <Record T>
std::string GoType() {
  return "elastic." + std::string(Codec<T>::kName);
}

// The reader of the data member M (a pointer to member of some record).
template <class P>
struct MemberPointer;
template <class R, class T>
struct MemberPointer<T R::*> {
  using Class = R;
};
template <auto M>
bool ReadMember(Reader& r, od::value v, typename MemberPointer<decltype(M)>::Class& s) {
  return r.Read(v, s.*M);
}

template <Record T>
bool Reader::Members(od::object o, T& out) {
  constexpr auto& members = Codec<T>::kMembers;
  constexpr size_t n = std::size(members);
  size_t next = 0;  // members usually arrive in the order they are listed
  for (auto field : o) {
    if (auto e = field.error()) return Syntax(e);
    od::field& f = field.value_unsafe();
    std::string_view key;
    if (!Key(f, key)) return false;
    size_t i = next;
    size_t tried = 0;
    while (tried < n && !SameName(members[i].name, key)) {
      ++tried;
      i = i + 1 == n ? 0 : i + 1;
    }
    if (tried == n) continue;  // not kept
    if (!members[i].read(*this, f.value(), out)) {
      Enclose(Codec<T>::kName, key);
      return false;
    }
    next = i + 1 == n ? 0 : i + 1;
  }
  return true;
}

template <Record T>
bool Reader::Read(od::value v, T& out) {
  od::object o;
  if (v.get_object().get(o) == simdjson::SUCCESS) return Members(o, out);
  return NotObject(v, GoType<T>());
}

template <Record T>
bool Reader::Read(od::value v, std::optional<T>& out) {
  od::object o;
  if (v.get_object().get(o) == simdjson::SUCCESS) {
    if (!out) out.emplace();
    return Members(o, *out);
  }
  out.reset();
  return NotObject(v, GoType<T>());
}

template <Record T, size_t N>
bool Reader::Read(od::value v, std::array<std::optional<T>, N>& out) {
  constexpr auto& names = Codec<T>::kEntryNames;
  static_assert(std::size(names) == N && std::ranges::is_sorted(names));
  od::object o;
  if (v.get_object().get(o) != simdjson::SUCCESS) {
    for (auto& entry : out) entry.reset();
    return NotObject(v, "map[string]*" + GoType<T>());
  }
  for (auto field : o) {
    if (auto e = field.error()) return Syntax(e);
    od::field& f = field.value_unsafe();
    std::string_view key;
    if (!Key(f, key)) return false;
    const size_t i = FindName(names, key);
    if (i == N) continue;  // not kept
    // A map entry is replaced, not merged, when its key repeats.
    out[i].reset();
    if (!Read(f.value(), out[i])) return false;
  }
  return true;
}

template <size_t N>
bool Reader::ReadFloats(od::value v, const std::array<std::string_view, N>& keys,
                        std::optional<std::array<double, N>>& out) {
  od::object o;
  if (v.get_object().get(o) != simdjson::SUCCESS) {
    out.reset();
    return NotObject(v, "map[string]float64");
  }
  if (!out) out.emplace();
  for (auto field : o) {
    if (auto e = field.error()) return Syntax(e);
    od::field& f = field.value_unsafe();
    std::string_view key;
    if (!Key(f, key)) return false;
    for (size_t i = 0; i < N; ++i) {
      if (keys[i] != key) continue;
      (*out)[i] = 0;  // null stores the zero value
      if (!Read(f.value(), (*out)[i])) return false;
      break;
    }
  }
  return true;
}

}  // namespace lk::elastic::detail
