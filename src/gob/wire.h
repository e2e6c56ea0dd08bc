// Building blocks of the gob wire format used by SampleDecoder: a bounds-checked
// cursor over one message, the per-stream table of type definitions, and the
// skipping of values the record does not hold. Internal to the gob module.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace lk::gob::detail {

// The stream's next message, for a value that goes on past the end of its
// own: inside an interface value, Go's encoder ends the message after the
// definition of a type it had not sent yet, and the value continues in the
// message after the definitions.
class Continuation {
 public:
  virtual ~Continuation() = default;
  // The next message; valid until the next call.
  virtual Error Next(std::string_view& msg) = 0;
};

// Reads gob primitives from one message. The first failure is kept (sticky):
// later reads return zero values and consume nothing, so callers check ok()
// where a failure must stop a loop or a decision.
class Cursor {
 public:
  explicit Cursor(std::string_view data, Continuation* next = nullptr) : data_(data), next_(next) {}

  bool ok() const { return !err_; }
  const Error& error() const { return err_; }
  void Fail(Error e);
  size_t remaining() const { return data_.size() - pos_; }

  // Notes why the record being read cannot be kept although its bytes are
  // well formed; reading goes on, so that the record is consumed whole. The
  // first reason is kept.
  void Refuse(Error why);
  const Error& refusal() const { return refusal_; }

  // Moves on to the stream's next message once this one is used up; fails
  // (with the Continuation's error) when there is none. Views returned so
  // far become invalid.
  void Continue();

  uint64_t Uint();
  int64_t Int();
  double Float();
  // A count of items that each take at least `min_bytes` of the message; a
  // count the rest of the message cannot hold fails before any allocation.
  uint64_t Count(uint64_t min_bytes);
  // The next `n` bytes (a view into the message).
  std::string_view Bytes(uint64_t n);
  // A length-prefixed byte string (string or []byte).
  std::string_view String() { return Bytes(Count(1)); }
  void Skip(uint64_t n) { Bytes(n); }

 private:
  std::string_view data_;
  size_t pos_ = 0;
  Continuation* next_;
  Error err_;
  Error refusal_;
};

// Predefined type ids.
enum : int64_t {
  kBool = 1, kInt = 2, kUint = 3, kFloat = 4, kBytes = 5, kString = 6, kComplex = 7, kInterface = 8,
};
// The first id the encoder may assign; lower ids are reserved.
inline constexpr int64_t kFirstUserId = 65;

enum class Kind : uint8_t { Bool, Int, Uint, Float, Bytes, String, Complex, Interface, Array, Slice, Struct, Map, Encoder };

struct Field {
  std::string name;
  int64_t type = 0;
};

// One type as the stream defines it; element ids may name types defined later.
struct WireType {
  Kind kind = Kind::Bool;
  std::string name;
  int64_t elem = 0;  // Array, Slice, Map
  int64_t key = 0;   // Map
  int64_t len = 0;   // Array
  std::vector<Field> fields;  // Struct
};

// Human-readable name of a wire type for error texts.
std::string Describe(const WireType& t);
// A name the peer sent, as it may appear in an error: quoted (so it cannot
// break a log line) and cut to 64 bytes.
std::string ShowName(std::string_view name);

class TypeTable {
 public:
  // The type of `id` (basic or defined), or nullptr.
  const WireType* Find(int64_t id) const;
  // Decodes the wireType at `c` and records it under `id` (the definition's
  // id, already made positive). Fails on reserved or repeated ids, when
  // kMaxTypes definitions are already recorded, and when the definitions
  // add up to more than kMaxTypeBytes.
  void Define(Cursor& c, int64_t id);
  size_t size() const { return defined_.size(); }

 private:
  std::map<int64_t, WireType> defined_;
  uint64_t bytes_ = 0;  // bytes of the definitions so far
};

// Reads a type id; the one id that cannot be negated fails.
int64_t ReadTypeId(Cursor& c);
// Reads the type id of an interface's concrete value after its name,
// defining in `types` the types sent before it; the value may then go on in
// a later message (see Continuation).
int64_t InterfaceTypeId(Cursor& c, TypeTable& types);

// Consumes one value of type `id` at nesting level `depth`; an interface
// value may define types.
void SkipValue(Cursor& c, TypeTable& types, int64_t id, int depth);
// Fails when `depth` exceeds kMaxDepth; returns ok().
bool CheckDepth(Cursor& c, int depth);

// Reads the next field number of a struct whose previous field was `field`
// (start at -1) and which has `nfields` fields. Returns false at the end mark
// or on failure; a number beyond the struct's fields fails.
bool NextField(Cursor& c, int64_t& field, size_t nfields);

}  // namespace lk::gob::detail
