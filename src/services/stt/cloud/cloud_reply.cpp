/*
 * Reads single values out of a parsed reply and turns a missing or mistyped one into an error
 * naming its key. Optional readers share one lookup in which null equals absence. Required readers
 * look the key up themselves, so null there is a wrong type, not a missing field. Returned
 * pointers refer into the caller's JSON and hold only while it lives unchanged.
 */
#include "stt/cloud/cloud_reply.h"

#include <fmt/format.h>

#include "util/json_fields.h"

namespace vellumio::stt::reply {
namespace {

// Brings its own leading space and is empty without a field, so it can be appended to any message
// as it is.
std::string in_field(std::string_view field) {
  return field.empty() ? std::string() : fmt::format(" in field `{}`", field);
}

Error missing(std::string_view key) { return Error::format("missing field `{}`", key); }

}  // namespace

std::string describe(const Json& v) { return json::describe(v); }

Error invalid_type(const Json& v, std::string_view expected, std::string_view field) {
  return Error::format("invalid type: {}, expected {}{}", describe(v), expected, in_field(field));
}

// Worth calling before the readers: a lookup in a value that is not an object finds nothing, so an
// array would otherwise look like an object with its keys missing.
Status expect_struct(const Json& v, std::string_view name) {
  if (v.is_object()) return {};
  return std::unexpected(invalid_type(v, fmt::format("struct {}", name)));
}

const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// An absent key is a success holding no value; only a present value of another type is an error.
Result<std::optional<std::string>> opt_string(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(invalid_type(*v, "a string", key));
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::string> req_string(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(missing(key));
  if (!it->is_string()) return std::unexpected(invalid_type(*it, "a string", key));
  return it->get<std::string>();
}

Result<std::optional<double>> opt_f64(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v) return std::optional<double>();
  if (!v->is_number()) return std::unexpected(invalid_type(*v, "f64", key));
  return std::optional<double>(v->get<double>());
}

Result<double> req_f64(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(missing(key));
  if (!it->is_number()) return std::unexpected(invalid_type(*it, "f64", key));
  return it->get<double>();
}

Result<uint32_t> as_u32(const Json& v, std::string_view field) {
  // Tested before the signed case because is_number_integer is true for unsigned numbers as well.
  // The parser stores integers from 0 up as unsigned, so 4294967295 passes and 4294967296 is
  // refused by value.
  if (v.is_number_unsigned()) {
    const uint64_t n = v.get<uint64_t>();
    if (n <= 0xFFFFFFFFull) return static_cast<uint32_t>(n);
    return fail("invalid value: integer `{}`, expected u32{}", n, in_field(field));
  }
  // Parsed integers that get here are negative, such as -1.
  if (v.is_number_integer()) {
    return fail("invalid value: integer `{}`, expected u32{}", v.get<int64_t>(), in_field(field));
  }
  // A number written with a fraction ends here even when it is whole: 5.0 is refused by type.
  return std::unexpected(invalid_type(v, "u32", field));
}

Result<std::optional<uint32_t>> opt_u32(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v) return std::optional<uint32_t>();
  return std::optional<uint32_t>(VL_TRY(as_u32(*v, key)));
}

// Success may carry a null pointer, so the caller tests the result first and then the pointer.
Result<const Json*> opt_array(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (v && !v->is_array()) return std::unexpected(invalid_type(*v, "a sequence", key));
  return v;
}

// On success the pointer is not null, though the array may be empty.
Result<const Json*> req_array(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(missing(key));
  if (!it->is_array()) return std::unexpected(invalid_type(*it, "a sequence", key));
  return &*it;
}

}  // namespace vellumio::stt::reply
