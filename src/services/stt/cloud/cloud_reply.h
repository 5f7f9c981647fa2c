// Typed reading of the cloud services' JSON replies (already parsed by the strict reader, so
// duplicate keys and trailing text are refused there). Optional keys treat null as absent;
// errors follow the reader's usual forms ("missing field `end`", "invalid type: string \"x\",
// expected u32") and name the field. Only the provider sources include this header.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vellumio::stt::reply {

using Json = nlohmann::json;

// "null", "integer `5`", "floating point `1.5`", "string \"x\"", "sequence", "map"...
std::string describe(const Json& value);
Error invalid_type(const Json& value, std::string_view expected, std::string_view field = {});

// The object itself, or "invalid type: …, expected struct <name>".
Status expect_struct(const Json& value, std::string_view name);

// The member `key`, null when it is missing or JSON null.
const Json* member(const Json& object, std::string_view key);

Result<std::optional<std::string>> opt_string(const Json& object, std::string_view key);
Result<std::string> req_string(const Json& object, std::string_view key);
// Any JSON number, integers included.
Result<std::optional<double>> opt_f64(const Json& object, std::string_view key);
Result<double> req_f64(const Json& object, std::string_view key);
// Only a JSON integer from 0 to 4294967295.
Result<uint32_t> as_u32(const Json& value, std::string_view field = {});
Result<std::optional<uint32_t>> opt_u32(const Json& object, std::string_view key);
// The array under `key`, null when absent; anything else but an array fails.
Result<const Json*> opt_array(const Json& object, std::string_view key);
Result<const Json*> req_array(const Json& object, std::string_view key);

}  // namespace vellumio::stt::reply
