// The vault tool dispatcher: the one entry of the seventeen read-only vault tools, shared by
// the desktop program's agent, the MCP server and the command-line tool.
//
// Every tool is one function of the uniform signature ToolFn, defined in a tools_*.cpp file
// of this folder and listed once in the dispatch table in tools.cpp. A tool reads its
// arguments with the helpers of tool_args.h and ends its successful path with
// tool_text_result(result), except view_image, which builds its own envelope.
//
// Error contract: callers show an Error's message as it stands (the MCP server sends it as
// the JSON-RPC error message, the command-line tool prints it after "error: "). A tool whose
// error should show a cause writes the cause into its own message; one that passes a reader's
// error on passes it unchanged.
//
// No state of their own (search_meetings keeps the process's one handle on the full-text
// index, vault::shared_index) and no locks: calls may run on several threads at once. Calls block
// on file reads, so callers with an event loop run them on a worker that may block.
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vellumio::mcp_core {

// The two folders every tool works on; given by the caller on every call and not checked here.
struct ToolRoots {
  std::filesystem::path vault_root;
  std::filesystem::path cache_root;
};

// One tool. `args` may be any JSON value; a non-object counts as an object without members.
using ToolFn = Result<nlohmann::json> (*)(const ToolRoots& roots, const nlohmann::json& args);

struct ToolEntry {
  std::string_view name;
  ToolFn run;
  bool in_cli;  // carried by the command-line tool's dispatcher as well
};

// The seventeen tools, in the catalogue's order.
std::span<const ToolEntry> tool_table();

// Runs the tool named exactly `name` (byte for byte, case-sensitive) and returns its result
// envelope, or the error "unknown tool: <name>" without reading anything.
Result<nlohmann::json> call_tool(const std::filesystem::path& vault_root,
                                 const std::filesystem::path& cache_root, std::string_view name,
                                 nlohmann::json args);

// The command-line tool's dispatcher: the thirteen tools marked in_cli; list_notes, read_note,
// view_image and vault_info are unknown tools there.
Result<nlohmann::json> call_cli_tool(const std::filesystem::path& vault_root,
                                     const std::filesystem::path& cache_root, std::string_view name,
                                     nlohmann::json args);

// {"content":[{"type":"text","text":<result as pretty JSON>}]}.
nlohmann::json tool_text_result(const nlohmann::json& result);

// The pretty form of tool results: two-space indent, members in byte order of their names,
// no line break after the last bracket.
std::string pretty_json(const nlohmann::json& value);

}  // namespace vellumio::mcp_core
