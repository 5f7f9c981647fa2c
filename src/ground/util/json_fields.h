// Reading records out of JSON objects with the messages the command dispatcher uses:
// "missing field `k`", "invalid type: <value>, expected <what>", "invalid value: <value>,
// expected <what>", where a value is named "null", "boolean `true`", "integer `5`", "floating
// point `5.5`", "string \"x\"", "sequence" or "map".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/json.h"

namespace vellumio::json {

std::string describe(const Json& value);
Error invalid_type(const Json& value, std::string_view expected);
Error invalid_value(const Json& value, std::string_view expected);
// "unknown variant `<found>`, expected one of `a`, `b`" for a word outside `expected`.
Error unknown_variant(std::string_view found, std::span<const std::string_view> expected);

// A value read as a field's type, with the messages below (an i64 must be written as an
// integer, a u32 lie in 0..4294967295, a u64 not be negative).
Status value_as(const Json& value, std::string& out);
Status value_as(const Json& value, bool& out);
Status value_as(const Json& value, int64_t& out);
Status value_as(const Json& value, uint32_t& out);
Status value_as(const Json& value, uint64_t& out);

// A member of a JSON object read into a record's field. A required member that is missing is
// "missing field `<key>`"; an optional text is none when the member is missing or null. An i64
// must be written as an integer: 1e2 and 100.0 are refused like 1.5; a u32 must also lie in
// 0..4294967295; a u64 must not be negative.
Status read_field(const Json& object, std::string_view key, std::string& out);
Status read_field(const Json& object, std::string_view key, std::optional<std::string>& out);
Status read_field(const Json& object, std::string_view key, bool& out);
Status read_field(const Json& object, std::string_view key, int64_t& out);
Status read_field(const Json& object, std::string_view key, uint32_t& out);
Status read_field(const Json& object, std::string_view key, uint64_t& out);
// A flag that may be left out: `out` is `missing` then; when given it must be true or false.
Status read_field(const Json& object, std::string_view key, bool& out, bool missing);

}  // namespace vellumio::json
