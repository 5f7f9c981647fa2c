/*
 * Checks the number parsers against tables of text, each row holding either the expected value or
 * the reason for refusal. A row with an empty value must fail, and describe() must turn its error
 * into exactly that reason; the limits of the 64-bit parsers are checked directly.
 */
#include "util/number_parse.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vellumio {
namespace {

TEST(NumberParse, Integers) {
  struct Case {
    const char* text;
    std::optional<int32_t> value;
    const char* reason;
  } cases[] = {
      {"7", 7, ""},
      {"+7", 7, ""},
      {"-7", -7, ""},
      {"007", 7, ""},
      {" 7", {}, "invalid digit found in string"},
      {"7 ", {}, "invalid digit found in string"},
      {"+", {}, "invalid digit found in string"},
      {"-", {}, "invalid digit found in string"},
      {"+-1", {}, "invalid digit found in string"},
      {"1e3", {}, "invalid digit found in string"},
      {"", {}, "cannot parse integer from empty string"},
      {"2147483647", 2147483647, ""},
      {"-2147483648", -2147483647 - 1, ""},
      {"2147483648", {}, "number too large to fit in target type"},
      {"-2147483649", {}, "number too small to fit in target type"},
  };
  for (const auto& c : cases) {
    auto got = parse_i32(c.text);
    if (c.value) {
      // Stops the test here on a refusal, because the next line reads the value.
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, *c.value) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(describe(got.error()), c.reason) << c.text;
    }
  }
  // The lowest int64_t has no positive counterpart, so building the magnitude first and negating
  // it would overflow.
  EXPECT_EQ(parse_i64("-9223372036854775808"), INT64_MIN);
  EXPECT_FALSE(parse_i64("9223372036854775808"));
  EXPECT_EQ(parse_u64("+18446744073709551615"), UINT64_MAX);
  // For an unsigned target the minus sign itself is the invalid digit, not an underflow, while a
  // leading plus is accepted.
  EXPECT_EQ(parse_u64("-1").error(), ParseNumberError::InvalidDigit);
  EXPECT_EQ(parse_u64("18446744073709551616").error(), ParseNumberError::PosOverflow);
}

TEST(NumberParse, Floats) {
  struct Case {
    const char* text;
    std::optional<float> value;
    const char* reason;
  } cases[] = {
      {"1.5", 1.5f, ""},
      {"-2e-3", -0.002f, ""},
      {"4", 4.0f, ""},
      {"+.5", 0.5f, ""},
      {"5.", 5.0f, ""},
      {"1E+2", 100.0f, ""},
      {"1e400", INFINITY, ""},
      {"-1e-400", -0.0f, ""},
      {"inf", INFINITY, ""},
      {"-Infinity", -INFINITY, ""},
      {"", {}, "cannot parse float from empty string"},
      {" 1", {}, "invalid float literal"},
      {"1;2", {}, "invalid float literal"},
      {".", {}, "invalid float literal"},
      {"1e", {}, "invalid float literal"},
      {"0x10", {}, "invalid float literal"},
      {"-", {}, "invalid float literal"},
  };
  // Exceeding float's range is no error, unlike for integers: 1e400 gives infinity and -1e-400
  // gives zero.
  for (const auto& c : cases) {
    auto got = parse_f32(c.text);
    if (c.value) {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(*got, *c.value) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(describe(got.error()), c.reason) << c.text;
    }
  }
  // NaN is unequal even to itself, so the table's equality check could not cover it.
  EXPECT_TRUE(std::isnan(*parse_f32("NaN")));
}

}  // namespace
}  // namespace vellumio
