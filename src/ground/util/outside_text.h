// Text that comes from outside (a service's answer, a request's argument) as the program's
// messages and names may hold it: cut to an excerpt, and checked for control characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellumio::text {

// Outside text quoted in an error, an event or a log line: `s` itself when it has at most
// `max_bytes` bytes and `total_bytes` says no more was dropped; otherwise its first bytes up to
// `max_bytes`, cut back to a UTF-8 character boundary, then "… (<n> bytes)" with the whole
// text's size (`total_bytes` when given, "more than <size of s>" when `more_dropped`).
std::string excerpt(std::string_view s, size_t max_bytes,
                    std::optional<uint64_t> total_bytes = std::nullopt, bool more_dropped = false);

// The first C0 control character (line feeds and NUL included), DEL or C1 control character
// of `s` (decoded as UTF-8), or nothing.
std::optional<char32_t> first_control_char(std::string_view s);

}  // namespace vellumio::text
