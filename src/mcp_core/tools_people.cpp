// People tools: fuzzy search over the vault's person pages and reading one person.
#include <nlohmann/json.hpp>

#include "mcp_core/tool_args.h"
#include "mcp_core/tool_impls.h"

namespace vellumio::mcp_core::tools {

Result<nlohmann::json> find_people(const ToolRoots&, const nlohmann::json& args) {
  VL_TRY(required_text(args, "query"));
  return fail(not_implemented("find_people"));
}

Result<nlohmann::json> read_person(const ToolRoots&, const nlohmann::json& args) {
  VL_TRY(required_text(args, "slug"));
  return fail(not_implemented("read_person"));
}

}  // namespace vellumio::mcp_core::tools
