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

// Which of the two streams a person's terminal shows.
struct CliTerminals {
  bool out = false;
  bool err = false;
};

// `text` as a terminal may be given it: the vault's texts come from other people too (a shared
// folder, a calendar invitation's title, an imported transcript), and a control sequence among
// them would work the terminal (move the cursor over earlier lines, retitle the window, write
// the clipboard). Every control character but tab and line feed (U+0000 to U+001F, U+007F to
// U+009F) and every ill-formed UTF-8 byte becomes U+FFFD; the rest stays as it is.
std::string terminal_safe(std::string_view text);

// Error: "error: <message>" on `err`, status 1. Otherwise the unpacked result on `out` as
// pretty JSON plus a newline (`json`) or in its human form, status 0, or 1 as finish_output
// says when the output could not be written. What goes to a stream `terminals` names goes
// through terminal_safe; a pipe or a file gets the bytes unchanged.
int print_cli_outcome(const Result<nlohmann::json>& outcome, std::string_view tool, bool json,
                      std::ostream& out, std::ostream& err, CliTerminals terminals = {});

}  // namespace vellumio::mcp_core
