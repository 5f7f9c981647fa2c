// The MCP server's loop: JSON-RPC 2.0 requests, one per line on `in`, answered one line each
// on `out` in request order, until `in` ends. No state carries from one line to the next;
// every tools/call resolves the vault and cache roots anew, so the server follows sign-ins in
// the desktop program.
#pragma once

#include <iosfwd>
#include <string_view>

#include "mcp_core/console_roots.h"

namespace vellumio::mcp_core {

inline constexpr std::string_view kMcpProtocolVersion = "2024-11-05";
inline constexpr std::string_view kMcpServerName = "vellumio-mcp";

// Runs the loop and returns the process's exit status: 0 when `in` ends; 1 when `in` cannot be
// read or holds bytes that are not UTF-8, or a response cannot be written or flushed (with an
// "Error: ..." report on `err`); 101 when `err` itself cannot be written. Diagnostics on `err`
// begin with "[mcp] ". REQUIRES: a failed write to `out` must show in its stream state (so the
// program ignores SIGPIPE).
int run_mcp_server(std::istream& in, std::ostream& out, std::ostream& err,
                   const ConsoleHooks& hooks = {});

}  // namespace vellumio::mcp_core
