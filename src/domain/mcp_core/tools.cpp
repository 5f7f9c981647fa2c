/*
 * Runs vault tools by name from one constant table and shapes their results as text. call_tool and
 * call_cli_tool share dispatch and differ only in whether entries not marked for the command line
 * can be found. A tool's result or error comes back as it is; wrapping a value for a client is a
 * separate step, done by tool_text_result.
 */
#include "mcp_core/tools.h"

#include <array>
#include <nlohmann/json.hpp>

#include "mcp_core/tool_impls.h"
#include "util/json.h"

namespace vellumio::mcp_core {
namespace {

// The one list of tools: order is the catalogue's; the flag says whether the command-line
// tool's dispatcher carries the tool too.
constexpr std::array<ToolEntry, 17> kTools{{
    {"search_meetings", &tools::search_meetings, true},
    {"read_meeting", &tools::read_meeting, true},
    {"read_transcript", &tools::read_transcript, true},
    {"list_meetings", &tools::list_meetings, true},
    {"list_action_items", &tools::list_action_items, true},
    {"list_attendees", &tools::list_attendees, true},
    {"find_people", &tools::find_people, true},
    {"read_person", &tools::read_person, true},
    {"read_capture", &tools::read_capture, true},
    {"read_recording", &tools::read_recording, true},
    {"list_folders", &tools::list_folders, true},
    {"list_notes", &tools::list_notes, false},
    {"search_notes", &tools::search_notes, true},
    {"read_note", &tools::read_note, false},
    {"list_images", &tools::list_images, true},
    {"view_image", &tools::view_image, false},
    {"vault_info", &tools::vault_info, false},
}};

Result<nlohmann::json> dispatch(const std::filesystem::path& vault_root,
                                const std::filesystem::path& cache_root, std::string_view name,
                                const nlohmann::json& args, bool cli_only) {
  for (const auto& tool : kTools) {
    // An entry barred from the command line is passed over like a wrong name: call_cli_tool with
    // "read_note" ends in "unknown tool: read_note", while call_tool runs it.
    if (tool.name != name || (cli_only && !tool.in_cli)) continue;
    // The ToolRoots is a temporary that ends with this statement, so a tool must not keep a
    // reference to it.
    return tool.run(ToolRoots{vault_root, cache_root}, args);
  }
  return fail("unknown tool: {}", name);
}

}  // namespace

// The span views a constant with static lifetime, so callers may hold it for the whole run.
std::span<const ToolEntry> tool_table() { return kTools; }

Result<nlohmann::json> call_tool(const std::filesystem::path& vault_root,
                                 const std::filesystem::path& cache_root, std::string_view name,
                                 nlohmann::json args) {
  return dispatch(vault_root, cache_root, name, args, false);
}

Result<nlohmann::json> call_cli_tool(const std::filesystem::path& vault_root,
                                     const std::filesystem::path& cache_root, std::string_view name,
                                     nlohmann::json args) {
  return dispatch(vault_root, cache_root, name, args, true);
}

std::string pretty_json(const nlohmann::json& value) { return json::dump(value, 2); }

// The result travels as JSON text inside JSON: {"a": 1} becomes one string value, which a client
// must parse again to reach its members.
nlohmann::json tool_text_result(const nlohmann::json& result) {
  nlohmann::json item = nlohmann::json::object();
  item["type"] = "text";
  item["text"] = pretty_json(result);
  nlohmann::json envelope = nlohmann::json::object();
  // array() is spelled out because bare braces around a single json value may be read as a copy of
  // it, leaving "content" an object instead of a list.
  envelope["content"] = nlohmann::json::array({std::move(item)});
  return envelope;
}

}  // namespace vellumio::mcp_core
