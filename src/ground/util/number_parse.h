// Strict decimal number parsing for values read from model metadata and vocabulary files:
// the whole text must be the number (no white space, no trailing characters), and each
// failure has one fixed reason text that callers put into their own messages.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

namespace vellumio {

enum class ParseNumberError {
  Empty,         // "cannot parse integer from empty string"
  InvalidDigit,  // "invalid digit found in string": any other character, a space, a lone sign
  PosOverflow,   // "number too large to fit in target type"
  NegOverflow,   // "number too small to fit in target type"
  FloatEmpty,    // "cannot parse float from empty string"
  FloatInvalid,  // "invalid float literal"
};

std::string_view describe(ParseNumberError e);

// One optional leading "+" or "-" (only "+" for unsigned types), then ASCII digits only.
std::expected<int32_t, ParseNumberError> parse_i32(std::string_view text);
std::expected<int64_t, ParseNumberError> parse_i64(std::string_view text);
std::expected<uint64_t, ParseNumberError> parse_u64(std::string_view text);

// A decimal float: optional sign, digits with an optional fraction (at least one digit on
// one side of the point), optional exponent; or "inf", "infinity", "nan" in any case.
// Values beyond the type's range become ±infinity or ±0, as rounding would.
std::expected<float, ParseNumberError> parse_f32(std::string_view text);

}  // namespace vellumio
