/*
 * Turns text into numbers by two routes: the integer parsers share one template that checks the
 * characters before it computes, while the float parser checks the spelling against its own
 * grammar before std::from_chars converts it. Both strip one leading sign themselves and return a
 * ParseNumberError on failure, which describe maps to fixed text. No state is kept between calls.
 */
#include "util/number_parse.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace vellumio {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Parses into the magnitude with overflow detection, then applies the sign.
template <class T>
std::expected<T, ParseNumberError> parse_integer(std::string_view text) {
  if (text.empty()) return std::unexpected(ParseNumberError::Empty);
  bool negative = false;
  // A minus is not stripped for an unsigned type, so it reaches the digit check and "-1" gives
  // InvalidDigit, not NegOverflow.
  if (text[0] == '+' || (std::is_signed_v<T> && text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::unexpected(ParseNumberError::InvalidDigit);
  // The digits are checked before any arithmetic, so a long number with a stray letter at its end
  // gives InvalidDigit even when its digits would overflow.
  for (char c : text)
    if (!is_digit(c)) return std::unexpected(ParseNumberError::InvalidDigit);
  T value = 0;
  for (char c : text) {
    const T d = T(c - '0');
    // Negative numbers are built downwards from zero, because the minimum has no positive
    // counterpart in T. The bound is tested before the multiplication, as signed overflow is
    // undefined: with int32_t at -214748364, the digit 8 gives the bound -214748364 and passes,
    // while 9 gives -214748363 and is refused.
    if (negative) {
      if (value < (std::numeric_limits<T>::min() + d) / 10)
        return std::unexpected(ParseNumberError::NegOverflow);
      value = value * 10 - d;
    } else {
      if (value > (std::numeric_limits<T>::max() - d) / 10)
        return std::unexpected(ParseNumberError::PosOverflow);
      value = value * 10 + d;
    }
  }
  return value;
}

// Folds only `a`, so `b` must already be in lower case.
bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (x != b[i]) return false;
  }
  return true;
}

// True when `s` (sign already removed) is digits[.digits] or .digits, then an optional
// exponent with its own sign.
bool is_decimal_literal(std::string_view s) {
  size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

}  // namespace

std::string_view describe(ParseNumberError e) {
  switch (e) {
    case ParseNumberError::Empty:
      return "cannot parse integer from empty string";
    case ParseNumberError::InvalidDigit:
      return "invalid digit found in string";
    case ParseNumberError::PosOverflow:
      return "number too large to fit in target type";
    case ParseNumberError::NegOverflow:
      return "number too small to fit in target type";
    case ParseNumberError::FloatEmpty:
      return "cannot parse float from empty string";
    case ParseNumberError::FloatInvalid:
      return "invalid float literal";
  }
  return "invalid number";
}

std::expected<int32_t, ParseNumberError> parse_i32(std::string_view text) {
  return parse_integer<int32_t>(text);
}
std::expected<int64_t, ParseNumberError> parse_i64(std::string_view text) {
  return parse_integer<int64_t>(text);
}
std::expected<uint64_t, ParseNumberError> parse_u64(std::string_view text) {
  return parse_integer<uint64_t>(text);
}

std::expected<float, ParseNumberError> parse_f32(std::string_view text) {
  if (text.empty()) return std::unexpected(ParseNumberError::FloatEmpty);
  bool negative = false;
  std::string_view body = text;
  // from_chars takes no leading plus, so the sign comes off here; a second sign, or a sign alone,
  // then matches no branch below and gives FloatInvalid.
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  float value = 0.0f;
  if (equals_ascii_ci(body, "inf") || equals_ascii_ci(body, "infinity")) {
    value = std::numeric_limits<float>::infinity();
  } else if (equals_ascii_ci(body, "nan")) {
    value = std::numeric_limits<float>::quiet_NaN();
  } else if (is_decimal_literal(body)) {
    // from_chars is locale-independent; it is given the already checked unsigned body.
    double d = 0.0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), d);
    if (ec == std::errc::result_out_of_range) {
      // Beyond double's range: a negative exponent underflows to zero, anything else
      // overflows to infinity.
      const size_t e = body.find_first_of("eE");
      const bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
      // Only a nonzero digit before the exponent counts: in "0e999" the first one is at index 2,
      // past the e at 1, so the mantissa is zero.
      const bool zero_mantissa =
          body.find_first_of("123456789") >= (e == std::string_view::npos ? body.size() : e);
      d = tiny || zero_mantissa ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (ec != std::errc() || ptr != body.data() + body.size()) {
      return std::unexpected(ParseNumberError::FloatInvalid);
    }
    value = float(d);
  } else {
    return std::unexpected(ParseNumberError::FloatInvalid);
  }
  // The sign is applied last, so "-0" gives negative zero and "-inf" negative infinity.
  return negative ? -value : value;
}

}  // namespace vellumio
