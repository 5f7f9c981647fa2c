// Capture, recording, folder and note tools: captured pages, recording notes with their
// transcript tail, the folder list and the vault's notes.
#include <nlohmann/json.hpp>

#include "mcp_core/tool_args.h"
#include "mcp_core/tool_impls.h"

namespace vellumio::mcp_core::tools {

Result<nlohmann::json> read_capture(const ToolRoots&, const nlohmann::json& args) {
  VL_TRY(required_text(args, "rel_path"));
  return fail(not_implemented("read_capture"));
}

Result<nlohmann::json> read_recording(const ToolRoots&, const nlohmann::json& args) {
  VL_TRY(required_text(args, "rel_path"));
  return fail(not_implemented("read_recording"));
}

Result<nlohmann::json> list_folders(const ToolRoots&, const nlohmann::json&) {
  return fail(not_implemented("list_folders"));
}

Result<nlohmann::json> list_notes(const ToolRoots&, const nlohmann::json&) {
  return fail(not_implemented("list_notes"));
}

Result<nlohmann::json> search_notes(const ToolRoots&, const nlohmann::json&) {
  return fail(not_implemented("search_notes"));
}

Result<nlohmann::json> read_note(const ToolRoots&, const nlohmann::json&) {
  return fail(not_implemented("read_note"));
}

}  // namespace vellumio::mcp_core::tools
