/*
 * Checks how text is turned into option values and back. Compile-time assertions fix which
 * variable types are accepted. The runtime tests call Set with good and bad input and then read
 * String, so they see both the error and what the value holds afterwards: refused input must leave
 * the old value in place. SetText and Check carry this pattern for VariableValue, while
 * StringSlice and Version are tested directly.
 */
#include "config/value.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace lk::config {
namespace {

// Enums are judged by their underlying type: those over int and uint64_t are accepted, the one
// over uint8_t is refused, just like the plain integers.
enum class Level : int { kInfo = 4 };
enum class Wide : uint64_t {};
enum class Small : uint8_t {};

// The registry binds these and refuses anything else at compile time.
static_assert(OptionVariable<std::string> && OptionVariable<bool> && OptionVariable<int> &&
              OptionVariable<int64_t> && OptionVariable<unsigned> && OptionVariable<uint64_t> &&
              OptionVariable<long long> && OptionVariable<double> && OptionVariable<text::Duration> &&
              OptionVariable<Level> && OptionVariable<Wide>);
// A type that would convert to an accepted one is still refused: float does not pass as double,
// nor int16_t as int.
static_assert(!OptionVariable<int16_t> && !OptionVariable<uint8_t> && !OptionVariable<char> &&
              !OptionVariable<char32_t> && !OptionVariable<wchar_t> && !OptionVariable<float> &&
              !OptionVariable<long double> && !OptionVariable<const char*> && !OptionVariable<Small> &&
              !OptionVariable<std::chrono::seconds> && !OptionVariable<StringSlice>);

TEST(StringSlice, SetSplitsAtCommasAndDropsEmptyPieces) {
  const struct {
    const char* in;
    std::vector<std::string> want;
  } cases[] = {
      {"a", {"a"}},
      {"a,b", {"a", "b"}},
      {"a,,b", {"a", "b"}},
      {",a,", {"a"}},
      {" a , b", {" a ", " b"}},
  };
  for (const auto& c : cases) {
    // Starts with an item so that each case also proves Set replaces the list instead of adding to
    // it.
    StringSlice s{"old"};
    EXPECT_FALSE(s.Set(c.in)) << c.in;
    EXPECT_EQ(s.items, c.want) << c.in;
  }
}

TEST(StringSlice, EmptyListIsRefusedAndKeepsTheOldItems) {
  // Once empty pieces are dropped, commas alone leave nothing, so they fail like the empty string.
  for (const char* in : {"", ",", ",,,"}) {
    StringSlice s{"x", "y"};
    Error err = s.Set(in);
    ASSERT_TRUE(err) << in;
    EXPECT_EQ(err.text(), "empty list");
    EXPECT_EQ(s.String(), "x,y");
  }
}

TEST(StringSlice, StringJoinsWithCommas) {
  EXPECT_EQ(StringSlice{}.String(), "");
  EXPECT_EQ((StringSlice{"{RUNDIR}/lk-aggregator/ipc.gob", "127.0.0.1:8034"}.String()),
            "{RUNDIR}/lk-aggregator/ipc.gob,127.0.0.1:8034");
  EXPECT_FALSE(StringSlice{}.IsBoolFlag());
}

TEST(Version, PrintsItsText) {
  Version v = "1.9.178";
  EXPECT_EQ(v.String(), "1.9.178");
  EXPECT_FALSE(v.Set("2.0"));
  EXPECT_EQ(v.String(), "2.0");
}

// Sets `text` on a variable holding `initial` and returns the error text
// ("" on success) and the variable's text afterwards.
template <class T>
std::pair<std::string, std::string> SetText(T initial, std::string_view text) {
  T var = initial;
  VariableValue<T> v(var);
  Error err = v.Set(text);
  return {err.text(), v.String()};
}

struct Case {
  const char* in;
  const char* err;   // "" when accepted
  const char* text;  // the value's text afterwards
};

template <class T>
void Check(T initial, std::initializer_list<Case> cases) {
  // SetText makes a new variable for each row, so rows do not depend on each other and a refused
  // row must show the text of initial.
  for (const Case& c : cases) {
    const auto [err, text] = SetText(initial, c.in);
    EXPECT_EQ(err, c.err) << "input " << c.in;
    EXPECT_EQ(text, c.text) << "input " << c.in;
  }
}

TEST(VariableValue, Booleans) {
  Check(false, {{"1", "", "true"},
                {"T", "", "true"},
                {"True", "", "true"},
                {"TRUE", "", "true"},
                {"yes", "parse error", "false"},
                {"", "parse error", "false"}});
  // Starting from true lets the refused row tell a kept value from one reset to false.
  Check(true, {{"0", "", "false"}, {"F", "", "false"}, {"False", "", "false"}, {"nope", "parse error", "true"}});
  bool b = false;
  EXPECT_TRUE(VariableValue<bool>(b).IsBoolFlag());
}

TEST(VariableValue, Integers) {
  // A prefix picks the base: 0x10 is 16, and both 010 and 0o10 are 8, so a leading zero changes
  // the number. The last input is one past the int64_t maximum and gets its own error, not a parse
  // error.
  Check(int64_t{50}, {{"1000000", "", "1000000"},
                      {"0x10", "", "16"},
                      {"010", "", "8"},
                      {"0o10", "", "8"},
                      {"0b11", "", "3"},
                      {"-7", "", "-7"},
                      {"1_000", "", "1000"},
                      {"1e+06", "parse error", "50"},
                      {"abc", "parse error", "50"},
                      {"", "parse error", "50"},
                      {"9223372036854775808", "value out of range", "50"}});
  // The limit is that of the variable's own type: 2147483648 fails here though it would fit
  // int64_t.
  Check(int{4}, {{"2147483647", "", "2147483647"}, {"2147483648", "value out of range", "4"}});
  // The minus sign is a parse error, so -1 cannot wrap round to the largest value.
  Check(uint64_t{0}, {{"18446744073709551615", "", "18446744073709551615"},
                      {"-1", "parse error", "0"},
                      {"18446744073709551616", "value out of range", "0"}});
  Check(unsigned{1}, {{"4294967295", "", "4294967295"}, {"4294967296", "value out of range", "1"}});
  // An enum is read and printed as a number; 6 is accepted although no enumerator has that value.
  Check(Level::kInfo, {{"6", "", "6"}, {"x", "parse error", "4"}});
  int i = 0;
  EXPECT_FALSE(VariableValue<int>(i).IsBoolFlag());
}

TEST(VariableValue, Floats) {
  // The hexadecimal form 0x1p-2 means 1 times 2 to the power -2, so 0.25. The word inf is
  // accepted, but 1e400, too large for a double, is refused.
  Check(1.0, {{"2.5", "", "2.5"},
              {"1e6", "", "1e+06"},
              {"360", "", "360"},
              {"0x1p-2", "", "0.25"},
              {"inf", "", "+Inf"},
              {"1e400", "value out of range", "1"},
              {"1,5", "parse error", "1"}});
}

TEST(VariableValue, DurationsAndTexts) {
  using std::chrono::seconds;
  // A number needs a unit, so 15 is refused, and d is not a known unit. Printing fills in the
  // smaller units, so 1h30m comes back as 1h30m0s.
  Check(text::Duration(seconds(3600)), {{"1h30m", "", "1h30m0s"},
                                       {"2.5s", "", "2.5s"},
                                       {"15", "parse error", "1h0m0s"},
                                       {"1d", "parse error", "1h0m0s"},
                                       {"", "parse error", "1h0m0s"}});
  Check(std::string("merge"), {{"mirror", "", "mirror"}, {"", "", ""}, {"a,b=c", "", "a,b=c"}});
}

}  // namespace
}  // namespace lk::config
