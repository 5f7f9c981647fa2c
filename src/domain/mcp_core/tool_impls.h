// The seventeen vault tools, one function each with the ToolFn signature. Grouped by file:
// tools_meetings.cpp, tools_people.cpp, tools_notes.cpp (captures, recordings, folders, notes)
// and tools_images.cpp (images and vault information). Only the dispatch table and tests use
// these names directly; everyone else goes through call_tool.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "mcp_core/tools.h"

namespace vellumio::mcp_core::tools {

Result<nlohmann::json> search_meetings(const ToolRoots& roots, const nlohmann::json& args);
Result<nlohmann::json> read_meeting(const ToolRoots& roots, const nlohmann::json& args);
Result<nlohmann::json> read_transcript(const ToolRoots& roots, const nlohmann::json& args);
Result<nlohmann::json> list_meetings(const ToolRoots& roots, const nlohmann::json& args);
Result<nlohmann::json> list_action_items(const ToolRoots& roots, const nlohmann::json& args);
Result<nlohmann::json> list_attendees(const ToolRoots& roots, const nlohmann::json& args);
Result<nlohmann::json> find_people(const ToolRoots& roots, const nlohmann::json& args);
Result<nlohmann::json> read_person(const ToolRoots& roots, const nlohmann::json& args);
Result<nlohmann::json> read_capture(const ToolRoots& roots, const nlohmann::json& args);
Result<nlohmann::json> read_recording(const ToolRoots& roots, const nlohmann::json& args);
Result<nlohmann::json> list_folders(const ToolRoots& roots, const nlohmann::json& args);
Result<nlohmann::json> list_notes(const ToolRoots& roots, const nlohmann::json& args);
Result<nlohmann::json> search_notes(const ToolRoots& roots, const nlohmann::json& args);
Result<nlohmann::json> read_note(const ToolRoots& roots, const nlohmann::json& args);
Result<nlohmann::json> list_images(const ToolRoots& roots, const nlohmann::json& args);
Result<nlohmann::json> view_image(const ToolRoots& roots, const nlohmann::json& args);
Result<nlohmann::json> vault_info(const ToolRoots& roots, const nlohmann::json& args);

}  // namespace vellumio::mcp_core::tools
