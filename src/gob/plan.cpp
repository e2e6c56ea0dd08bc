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

void FailRange(Cursor& c, const Basic& b) {
  c.Fail(Error(fmt::format("gob: plan value out of range for {}", b.name)));
}

// The singleton value inside the interface, as JSON.
void ReadValue(Cursor& v, const Basic& b, std::string& json) {
  switch (b.as) {
    case As::Bool:
      json = v.Uint() != 0 ? "true" : "false";
      return;
    case As::Int: {
      const int64_t i = v.Int();
      if (b.bits < 64 && (i < -(int64_t{1} << (b.bits - 1)) || i >= (int64_t{1} << (b.bits - 1)))) {
        return FailRange(v, b);
      }
      json = std::to_string(i);
      return;
    }
    case As::Uint: {
      const uint64_t u = v.Uint();
      if (b.bits < 64 && u >> b.bits != 0) return FailRange(v, b);
      json = std::to_string(u);
      return;
    }
    case As::Float64:
    case As::Float32: {
      const double f = v.Float();
      if (!v.ok()) return;
      if (!std::isfinite(f)) {
        return v.Fail(Error(fmt::format("gob: plan value {} has no JSON form", text::FormatFloat(f))));
      }
      if (b.as == As::Float64) return json::AppendFloat(json, f);
      if (std::fabs(f) > std::numeric_limits<float>::max()) return FailRange(v, b);
      return AppendFloat32(json, static_cast<float>(f));
    }
    case As::Bytes:
      json += '"';
      json += json::Base64(v.String());
      json += '"';
      return;
    case As::String:
      return json::AppendString(json, v.String(), true);
    case As::Complex:
      return v.Fail(Error(fmt::format("gob: plan of type {} has no JSON form", b.name)));
  }
}

}  // namespace

void DecodePlan(Cursor& c, std::optional<std::string>& out, bool& isText) {
  isText = false;
  const std::string_view name = c.String();
  if (!c.ok()) return;
  if (name.empty()) {
    out.reset();  // nil interface
    return;
  }
  const Basic* basic = nullptr;
  for (const Basic& b : kBasics) {
    if (b.name == name) basic = &b;
  }
  if (!basic) {
    return c.Fail(Error(fmt::format("gob: plan of type {}: only basic types decode", text::Quote(name))));
  }
  const int64_t id = c.Int();
  if (!c.ok()) return;
  if (id < 0) return c.Fail(Error("gob: type definitions inside interface values are not supported"));
  if (id != basic->id) {
    return c.Fail(Error(fmt::format("gob: type id {} does not match interface type {}", id, text::Quote(name))));
  }
  Cursor v(c.Bytes(c.Count(1)));
  if (!c.ok()) return;
  // The concrete value is sent like a top-level non-struct value: a zero
  // field delta, then the value.
  if (v.Uint() != 0 && v.ok()) return c.Fail(Error("gob: malformed interface value"));
  std::string json;
  ReadValue(v, *basic, json);
  if (v.ok() && v.remaining() != 0) v.Fail(Error("gob: extra data in interface value"));
  if (!v.ok()) return c.Fail(v.error());
  out = std::move(json);
  isText = basic->as == As::String;
}

}  // namespace lk::gob::detail
