// Lookups over the connector toolkit table: which toolkit a tool belongs to, whether a call of
// it can change anything, and which of a toolkit's limits are in force. Everything that must
// decide these asks here, so one rule serves the tool listing, the agent and the routines.
// Texts are compared byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/tool_access.h"
#include "connectors/toolkits.h"
#include "settings/app_settings.h"

namespace vellumio::connectors {

// The entry whose slug equals `slug` exactly (letter case included), or null.
const ToolkitDef* toolkit_catalog(std::string_view slug);
// The toolkit whose slug followed by "_" begins `tool_slug` (case-sensitive), or null: such a
// tool is not a connector tool.
const ToolkitDef* toolkit_for_tool_slug(std::string_view tool_slug);
// True when a call of `tool_slug` counts as a write: false only when `toolkit_slug` names an
// entry that lists the tool among its read tools (an unknown toolkit counts as a write).
bool connector_catalog_entry(std::string_view toolkit_slug, std::string_view tool_slug);
// The keys of the toolkit's limits in force, in table order. The toolkit is upper-cased before
// the lookup; its overrides are read under the upper-case slug only, and a limit the overrides
// do not name is on when it is on by default.
std::vector<std::string> active_connector_limits(const settings::ConnectorLimits& limits,
                                                 std::string_view toolkit_slug);
// The access of a connector tool: read exactly when its own toolkit lists it as a read tool.
// None for a tool of no toolkit (a vault or agent tool, judged by its own name).
std::optional<ToolAccess> connector_tool_access(std::string_view tool_slug);

}  // namespace vellumio::connectors
