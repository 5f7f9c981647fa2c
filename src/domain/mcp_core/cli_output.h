// The last stage of a vellumio-cli run: prints the one tool call's outcome as JSON or in the
// tool's short human-readable form and gives the exit status.
#pragma once

#include <iosfwd>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vellumio::mcp_core {

// The value a result envelope carries: the JSON of its first content item's text, or the
// whole result when that is missing, of another type or not JSON.
nlohmann::json unpack_tool_result(const nlohmann::json& result);

// The human-readable form of `rendered` for `tool`, ending with a newline (the empty-list
// message for an empty list). Tools without a form of their own print as pretty JSON.
std::string human_form(const nlohmann::json& rendered, std::string_view tool);

// `value` padded with spaces to `width` characters (not bytes); longer values stay whole.
std::string pad_right(std::string_view value, size_t width);

// Flushes `out` and gives `status` when everything written to it arrived. When it did not (a
// full disk, say), the run failed: "error: writing to standard output: <reason>" on `err`
// and status 1. A reader that stopped reading (a closed pipe, as `| head` leaves) gets no
// message, but the status is 1 all the same. REQUIRES: errno is 0 before the writes to `out`.
int finish_output(std::ostream& out, std::ostream& err, int status);

// Error: "error: <message>" on `err`, status 1. Otherwise the unpacked result on `out` as
// pretty JSON plus a newline (`json`) or in its human form, status 0, or 1 as finish_output
// says when the output could not be written.
int print_cli_outcome(const Result<nlohmann::json>& outcome, std::string_view tool, bool json,
                      std::ostream& out, std::ostream& err);

}  // namespace vellumio::mcp_core
