// Readers of vault tool arguments. The arguments are one JSON value; a value that is not an
// object behaves as an object without members, and members of the wrong JSON type count as
// absent, so a model's sloppy call falls back to defaults instead of failing.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vellumio::mcp_core {

// The member `name` when it is a JSON string, exactly as sent (not trimmed).
std::optional<std::string> arg_text(const nlohmann::json& args, std::string_view name);

// arg_text, or the error "missing required argument: <name>".
Result<std::string> required_text(const nlohmann::json& args, std::string_view name);

// The member `name` as an unsigned 64-bit count: a JSON number that is a non-negative integer,
// or a string that, trimmed of Unicode white space, is decimal digits with at most one leading
// "+" and fits in 64 bits. Nothing in every other case (negative, fractional even when whole
// like 2.0, boolean, null, empty text, a sign alone, overflow).
std::optional<uint64_t> arg_u64(const nlohmann::json& args, std::string_view name);

// Reads an unsigned decimal: digits with at most one leading "+", nothing else, fitting in 64
// bits. Shared by arg_u64 and the command-line tool's number options.
std::optional<uint64_t> parse_u64_decimal(std::string_view text);

// A text for a result record: the text, or null when absent.
nlohmann::json optional_text_json(const std::optional<std::string>& value);

}  // namespace vellumio::mcp_core
