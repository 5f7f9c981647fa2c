/*
 * Converts members of parsed JSON objects into C++ values and words the errors for those that do
 * not fit. A read_field call looks the key up, settles what a missing member means, and passes the
 * value to the value_as overload for the target type. That overload checks the stored JSON type
 * before it writes `out`, and on a mismatch builds its message through describe().
 */
#include "util/json_fields.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace vellumio::json {
namespace {

const Json* member(const Json& j, std::string_view key) {
  // A value that is not an object looks like one without the key, so a required field read from an
  // array is reported as missing.
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  return it == j.end() ? nullptr : &*it;
}

}  // namespace

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", format_float(v.get<double>()));
    case Json::value_t::string:
      // dump() adds the quotes and escapes, so the message stays on one line even if the text has
      // line breaks.
      return fmt::format("string {}", dump(v));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

Error invalid_type(const Json& v, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

Error invalid_value(const Json& v, std::string_view expected) {
  return Error(fmt::format("invalid value: {}, expected {}", describe(v), expected));
}

Error unknown_variant(std::string_view found, std::span<const std::string_view> expected) {
  std::string list;
  for (std::string_view word : expected)
    list += fmt::format("{}`{}`", list.empty() ? "" : ", ", word);
  return Error(fmt::format("unknown variant `{}`, expected one of {}", found, list));
}

Status value_as(const Json& v, std::string& out) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  out = v.get<std::string>();
  return {};
}

Status value_as(const Json& v, bool& out) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  out = v.get<bool>();
  return {};
}

Status value_as(const Json& v, int64_t& out) {
  // Unsigned is tested first because is_number_integer() also holds for unsigned values:
  // 9223372036854775808 would otherwise skip the range check and wrap to a negative number.
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n > uint64_t(std::numeric_limits<int64_t>::max())) return fail(invalid_value(v, "i64"));
    out = int64_t(n);
    return {};
  }
  if (!v.is_number_integer()) return fail(invalid_type(v, "i64"));
  out = v.get<int64_t>();
  return {};
}

Status value_as(const Json& v, uint32_t& out) {
  if (v.is_number_unsigned()) {
    uint64_t n = v.get<uint64_t>();
    if (n > std::numeric_limits<uint32_t>::max()) return fail(invalid_value(v, "u32"));
    out = uint32_t(n);
    return {};
  }
  // Relies on the reader storing integers without a minus sign as unsigned. What is left is of the
  // right kind but out of range, hence "invalid value" and not "invalid type".
  if (v.is_number_integer()) return fail(invalid_value(v, "u32"));  // negative
  return fail(invalid_type(v, "u32"));
}

Status value_as(const Json& v, uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<uint64_t>();
    return {};
  }
  if (v.is_number_integer()) return fail(invalid_value(v, "u64"));  // negative
  return fail(invalid_type(v, "u64"));
}

namespace {

template <class T>
Status required_field(const Json& j, std::string_view key, T& out) {
  const Json* v = member(j, key);
  if (v == nullptr) return fail("missing field `{}`", key);
  return value_as(*v, out);
}

}  // namespace

Status read_field(const Json& j, std::string_view key, std::string& out) {
  return required_field(j, key, out);
}

Status read_field(const Json& j, std::string_view key, std::optional<std::string>& out) {
  const Json* v = member(j, key);
  if (v == nullptr || v->is_null()) {
    out.reset();
    return {};
  }
  // Read into a local first, so `out` keeps its old content when the type is wrong.
  std::string text;
  if (auto r = value_as(*v, text); !r) return r;
  out = std::move(text);
  return {};
}

Status read_field(const Json& j, std::string_view key, bool& out) {
  return required_field(j, key, out);
}

Status read_field(const Json& j, std::string_view key, int64_t& out) {
  return required_field(j, key, out);
}

Status read_field(const Json& j, std::string_view key, uint32_t& out) {
  return required_field(j, key, out);
}

Status read_field(const Json& j, std::string_view key, uint64_t& out) {
  return required_field(j, key, out);
}

Status read_field(const Json& j, std::string_view key, bool& out, bool missing) {
  // Only an absent key takes the default; an explicit null goes on to the required read and fails
  // as "invalid type: null, expected a boolean".
  if (member(j, key) == nullptr) {
    out = missing;
    return {};
  }
  return read_field(j, key, out);
}

}  // namespace vellumio::json
