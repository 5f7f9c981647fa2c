// Meeting tools: full-text search, meeting and transcript reading, the meeting list, action
// items and attendees. They read the meetings index and the full-text index in the cache.
#include <nlohmann/json.hpp>

#include "mcp_core/tool_args.h"
#include "mcp_core/tool_impls.h"

namespace vellumio::mcp_core::tools {

Result<nlohmann::json> search_meetings(const ToolRoots&, const nlohmann::json& args) {
  VL_TRY(required_text(args, "query"));
  return fail(not_implemented("search_meetings"));
}

Result<nlohmann::json> read_meeting(const ToolRoots&, const nlohmann::json& args) {
  VL_TRY(required_text(args, "meeting_id"));
  return fail(not_implemented("read_meeting"));
}

Result<nlohmann::json> read_transcript(const ToolRoots&, const nlohmann::json& args) {
  VL_TRY(required_text(args, "meeting_id"));
  return fail(not_implemented("read_transcript"));
}

Result<nlohmann::json> list_meetings(const ToolRoots&, const nlohmann::json&) {
  return fail(not_implemented("list_meetings"));
}

Result<nlohmann::json> list_action_items(const ToolRoots&, const nlohmann::json&) {
  return fail(not_implemented("list_action_items"));
}

Result<nlohmann::json> list_attendees(const ToolRoots&, const nlohmann::json&) {
  return fail(not_implemented("list_attendees"));
}

}  // namespace vellumio::mcp_core::tools
