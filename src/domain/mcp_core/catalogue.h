// The vault tool catalogue: name, description for the model and argument schema of each of
// the seventeen tools. The texts are instructions to the models that call the tools, so they
// are fixed word for word; the MCP server lists them and the agent builds its own tool list
// from them.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace vellumio::mcp_core {

// A new array of the 17 tool objects ("name", "description", "inputSchema"), in the dispatch
// table's order, owned by the caller.
nlohmann::json tool_definitions();

}  // namespace vellumio::mcp_core
