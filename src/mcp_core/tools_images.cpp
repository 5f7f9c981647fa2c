// Image tools and vault information: listing a directory's images, looking at a few of them
// scaled down, and where the signed-in account's vault lies.
#include <nlohmann/json.hpp>

#include "mcp_core/tool_impls.h"

namespace vellumio::mcp_core::tools {

Result<nlohmann::json> list_images(const ToolRoots&, const nlohmann::json&) {
  return fail(not_implemented("list_images"));
}

Result<nlohmann::json> view_image(const ToolRoots&, const nlohmann::json&) {
  return fail(not_implemented("view_image"));
}

Result<nlohmann::json> vault_info(const ToolRoots&, const nlohmann::json&) {
  return fail(not_implemented("vault_info"));
}

}  // namespace vellumio::mcp_core::tools
