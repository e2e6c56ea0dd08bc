// Option values. Every option is bound through a Value: plain variables
// (text, boolean, 32/64-bit integers, float64, durations and enums over those
// integers) get an adapter made by the registry; value objects such as
// StringSlice and Version implement Value themselves.
//
// Set and String follow Go's flag package: integers in Go literal syntax
// (base 0), booleans in strconv's spellings, and a refused text gives
// "parse error" or "value out of range". A refused text leaves the value as
// it was. Values are not thread-safe; options are set in one thread at
// start-up and only read afterwards.
#pragma once

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.h"
#include "core/text.h"

namespace lk::config {

class Value {
 public:
  virtual ~Value() = default;
  virtual Error Set(std::string_view text) = 0;
  virtual std::string String() const = 0;
  // A boolean option may stand alone on the command line: -name means true.
  virtual bool IsBoolFlag() const { return false; }
};

// A list of texts set from comma-separated text; String joins with ",".
class StringSlice final : public Value {
 public:
  StringSlice() = default;
  StringSlice(std::initializer_list<std::string> items) : items(items) {}
  // Splits at commas and drops empty pieces; "empty list" when none remain.
  Error Set(std::string_view text) override;
  std::string String() const override;

  std::vector<std::string> items;
};

// A program version: a text that prints as itself.
class Version final : public Value {
 public:
  Version() = default;
  Version(std::string text) : text_(std::move(text)) {}
  Version(const char* text) : text_(text) {}
  Error Set(std::string_view text) override;
  std::string String() const override { return text_; }

 private:
  std::string text_;
};

// Integers of 32 or 64 bits (Go's int, int64, uint, uint64 and their C++
// relatives); character types are not numbers here.
template <class T>
concept OptionInteger = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                        !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> &&
                        !std::same_as<T, char16_t> && !std::same_as<T, char32_t> &&
                        (sizeof(T) == 4 || sizeof(T) == 8);

// The plain variable types an option can be bound to; the registry refuses
// any other type at compile time.
template <class T>
concept OptionVariable =
    std::same_as<T, std::string> || std::same_as<T, bool> || OptionInteger<T> || std::same_as<T, double> ||
    std::same_as<T, text::Duration> || (std::is_enum_v<T> && OptionInteger<std::underlying_type_t<T>>);

// The flag package's parsing of one option text; errors are "parse error" or
// "value out of range" and leave `out` unchanged.
Error ParseBoolValue(std::string_view s, bool& out);
Error ParseIntValue(std::string_view s, int bits, int64_t& out);
Error ParseUintValue(std::string_view s, int bits, uint64_t& out);
Error ParseFloatValue(std::string_view s, double& out);
Error ParseDurationValue(std::string_view s, text::Duration& out);

// The adapter that binds a plain variable; the variable must outlive it.
template <OptionVariable T>
class VariableValue final : public Value {
 public:
  explicit VariableValue(T& var) : var_(var) {}

  Error Set(std::string_view s) override {
    if constexpr (std::same_as<T, std::string>) {
      var_.assign(s);
      return Error();
    } else if constexpr (std::same_as<T, bool>) {
      return ParseBoolValue(s, var_);
    } else if constexpr (std::same_as<T, double>) {
      return ParseFloatValue(s, var_);
    } else if constexpr (std::same_as<T, text::Duration>) {
      return ParseDurationValue(s, var_);
    } else {
      using I = Int;
      constexpr int kBits = 8 * sizeof(I);
      if constexpr (std::is_signed_v<I>) {
        int64_t v = 0;
        if (Error err = ParseIntValue(s, kBits, v)) return err;
        var_ = static_cast<T>(static_cast<I>(v));
      } else {
        uint64_t v = 0;
        if (Error err = ParseUintValue(s, kBits, v)) return err;
        var_ = static_cast<T>(static_cast<I>(v));
      }
      return Error();
    }
  }

  std::string String() const override {
    if constexpr (std::same_as<T, std::string>) {
      return var_;
    } else if constexpr (std::same_as<T, bool>) {
      return text::FormatBool(var_);
    } else if constexpr (std::same_as<T, double>) {
      return text::FormatFloat(var_);
    } else if constexpr (std::same_as<T, text::Duration>) {
      return text::FormatDuration(var_);
    } else {
      return std::to_string(static_cast<Int>(var_));
    }
  }

  bool IsBoolFlag() const override { return std::same_as<T, bool>; }

 private:
  // The integer type behind T (T itself, or an enum's underlying type).
  template <class U, bool = std::is_enum_v<U>>
  struct IntegerOf {
    using type = U;
  };
  template <class U>
  struct IntegerOf<U, true> {
    using type = std::underlying_type_t<U>;
  };
  using Int = typename IntegerOf<T>::type;

  T& var_;
};

}  // namespace lk::config
