// JSON on nlohmann: a strict reader (duplicate keys and a leading byte-order mark refused,
// messages ending " at line L column C") and a writer whose floats use the shortest text that
// reads back to the same value ("1.0", "1e21", "1.5e-7").
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vellumio::json {

using Json = nlohmann::json;                 // keys sorted: generic maps
using OrderedJson = nlohmann::ordered_json;  // keys in insertion order: declared records

// Strict parse of one JSON value (surrounding white space allowed, nothing else).
Result<Json> parse(std::string_view text);
Result<OrderedJson> parse_ordered(std::string_view text);

// The reader's failure apart from its position: `description` is the message without
// " at line L column C", `offset` the byte of `text` at which the reader stopped (text.size()
// at the end), for callers that count lines and columns their own way.
struct ParseFailure {
  std::string description;
  size_t offset = 0;
};
std::expected<Json, ParseFailure> parse_reporting(std::string_view text);

// Shortest round-trip decimal text of a finite double, always with a "." or an exponent:
// 1.0 -> "1.0", 1e15 -> "1000000000000000.0", 1e16 -> "1e16", 1.5e-7 -> "1.5e-7".
std::string format_float(double value);

// Appends `text` as a JSON string: quotes, the two-character escapes for '"', '\\', \b, \f, \n,
// \r, \t, \u00XX for the other control characters, other characters as UTF-8; a byte that is
// not part of a valid UTF-8 sequence becomes U+FFFD. For writers that stream JSON into a buffer.
void append_quoted(std::string& out, std::string_view text);

// Serialises with format_float for numbers; non-finite floats become null. `indent` < 0 gives
// the compact form, otherwise one member a line indented by `indent` spaces ("key": value).
std::string dump(const Json& value, int indent = -1);
std::string dump(const OrderedJson& value, int indent = -1);

}  // namespace vellumio::json
