#include "gob/plan.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "core/json/writer.h"
#include "core/text.h"

namespace lk::gob::detail {
namespace {

enum class As { Bool, Int, Uint, Float64, Float32, Bytes, String, Complex };

// The names Go registers its basic types under, with the wire type each is
// sent as and the range of the Go type the receiver would store it in.
struct Basic {
  std::string_view name;
  int64_t id;
  As as;
  int bits = 64;  // integers: the width of the Go type
};

constexpr std::array kBasics = {
    Basic{"bool", kBool, As::Bool},          Basic{"int", kInt, As::Int},
    Basic{"int8", kInt, As::Int, 8},         Basic{"int16", kInt, As::Int, 16},
    Basic{"int32", kInt, As::Int, 32},       Basic{"int64", kInt, As::Int},
    Basic{"uint", kUint, As::Uint},          Basic{"uint8", kUint, As::Uint, 8},
    Basic{"uint16", kUint, As::Uint, 16},    Basic{"uint32", kUint, As::Uint, 32},
    Basic{"uint64", kUint, As::Uint},        Basic{"uintptr", kUint, As::Uint},
    Basic{"float32", kFloat, As::Float32},   Basic{"float64", kFloat, As::Float64},
    Basic{"complex64", kComplex, As::Complex}, Basic{"complex128", kComplex, As::Complex},
    Basic{"string", kString, As::String},    Basic{"[]uint8", kBytes, As::Bytes},
};

// encoding/json's float32 form: shortest digits for 32 bits, exponent form
// below 1e-6 and from 1e21 on.
void AppendFloat32(std::string& out, float v) {
  const float abs = std::fabs(v);
  const bool exp = abs != 0 && (abs < 1e-6f || abs >= 1e21f);
  char buf[64];
  const auto res =
      std::to_chars(buf, buf + sizeof buf, v, exp ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  const size_t n = s.size();
  if (exp && n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
    out.append(s.substr(0, n - 2));
    out += s[n - 1];
  } else {
    out.append(s);
  }
}

Error OutOfRange(const Basic& b) { return Error(fmt::format("gob: plan value out of range for {}", b.name)); }

Error NoJSONForm(std::string_view type) { return Error(fmt::format("gob: plan of type {} has no JSON form", type)); }

// Appends one value of `b` at `v` as JSON. Returns why a well-formed value is
// refused; malformed bytes fail `v`.
Error AppendValue(Cursor& v, const Basic& b, std::string& json) {
  switch (b.as) {
    case As::Bool:
      json += v.Uint() != 0 ? "true" : "false";
      return {};
    case As::Int: {
      const int64_t i = v.Int();
      if (b.bits < 64 && (i < -(int64_t{1} << (b.bits - 1)) || i >= (int64_t{1} << (b.bits - 1)))) {
        return OutOfRange(b);
      }
      json += std::to_string(i);
      return {};
    }
    case As::Uint: {
      const uint64_t u = v.Uint();
      if (b.bits < 64 && u >> b.bits != 0) return OutOfRange(b);
      json += std::to_string(u);
      return {};
    }
    case As::Float64:
    case As::Float32: {
      const double f = v.Float();
      if (!v.ok()) return {};
      if (!std::isfinite(f)) return Error(fmt::format("gob: plan value {} has no JSON form", text::FormatFloat(f)));
      if (b.as == As::Float64) {
        json::AppendFloat(json, f);
        return {};
      }
      if (std::fabs(f) > std::numeric_limits<float>::max()) return OutOfRange(b);
      AppendFloat32(json, static_cast<float>(f));
      return {};
    }
    case As::Bytes:
      json += '"';
      json += json::Base64(v.String());
      json += '"';
      return {};
    case As::String:
      json::AppendString(json, v.String(), true);
      return {};
    case As::Complex:
      return NoJSONForm(b.name);
  }
  return {};
}

// A slice of `b`: a count, then the elements. Gob sends no difference
// between an empty slice and a nil one, and Go decodes both as nil, which
// encoding/json writes as null (even for complex elements).
Error AppendSlice(Cursor& v, const Basic& b, std::string& json) {
  const uint64_t n = v.Count(1);
  if (!v.ok()) return {};
  if (n == 0) {
    json += "null";
    return {};
  }
  if (b.as == As::Complex) return NoJSONForm(fmt::format("[]{}", b.name));
  json += '[';
  for (uint64_t i = 0; i < n && v.ok(); ++i) {
    if (i > 0) json += ',';
    if (Error why = AppendValue(v, b, json)) return why;
  }
  json += ']';
  return {};
}

const Basic* FindBasic(std::string_view name) {
  for (const Basic& b : kBasics) {
    if (b.name == name) return &b;
  }
  return nullptr;
}

// A type Go registers for interface values: a basic type, or a slice of one
// ([]uint8 is the basic []byte).
struct Registered {
  const Basic* basic = nullptr;
  bool slice = false;
};

Registered FindRegistered(std::string_view name) {
  if (const Basic* b = FindBasic(name)) return {b, false};
  if (!name.starts_with("[]")) return {};
  const Basic* elem = FindBasic(name.substr(2));
  if (!elem || elem->as == As::Bytes) return {};
  return {elem, true};
}

bool SentAs(const TypeTable& types, int64_t id, Registered r) {
  if (!r.slice) return id == r.basic->id;
  const WireType* t = types.Find(id);
  return t && t->kind == Kind::Slice && t->elem == r.basic->id;
}

// The JSON of the concrete value `v` of type `name`, sent as type `id`.
Error PlanJSON(Cursor& v, const TypeTable& types, std::string_view name, int64_t id, std::string& json) {
  const Registered r = FindRegistered(name);
  if (!r.basic) {
    return Error(fmt::format("gob: plan of type {}: only basic types and slices of them decode", ShowName(name)));
  }
  if (!SentAs(types, id, r)) {
    return Error(fmt::format("gob: type id {} does not match interface type {}", id, ShowName(name)));
  }
  // The concrete value is sent like a top-level non-struct value: a zero
  // field delta, then the value.
  if (v.Uint() != 0 && v.ok()) v.Fail(Error("gob: malformed interface value"));
  if (!v.ok()) return {};
  Error why = r.slice ? AppendSlice(v, *r.basic, json) : AppendValue(v, *r.basic, json);
  if (!why && v.ok() && v.remaining() != 0) v.Fail(Error("gob: extra data in interface value"));
  return why;
}

}  // namespace

void DecodePlan(Cursor& c, TypeTable& types, std::optional<std::string>& out, bool& isText) {
  isText = false;
  // A copy: the value may go on in the stream's next message.
  const std::string name(c.String());
  if (!c.ok()) return;
  if (name.empty()) {
    out.reset();  // nil interface
    return;
  }
  const int64_t id = InterfaceTypeId(c, types);
  if (c.ok() && id == 0) c.Fail(Error("gob: invalid type id 0 in an interface value"));
  Cursor v(c.Bytes(c.Count(1)));
  if (!c.ok()) return;
  std::string json;
  const Error why = PlanJSON(v, types, name, id, json);
  if (!v.ok()) return c.Fail(v.error());
  if (why) return c.Refuse(why);
  out = std::move(json);
  isText = name == "string";
}

}  // namespace lk::gob::detail
