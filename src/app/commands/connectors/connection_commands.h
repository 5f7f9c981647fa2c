// The front-end's connection commands: list the connectors with their states, start and end a
// connection, and list a toolkit's tools with whether each can change anything.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/service.h"
#include "connectors/tool_access.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class App;
class CommandRegistry;
}  // namespace vellumio::app

namespace vellumio::commands::connectors {

// The answer of every connector command when start-up could not build the service.
inline constexpr std::string_view kConnectorsUnavailable =
    vellumio::connectors::kServiceUnavailable;

// What the settings UI needs to render a toolkit's tools: identity and whether using one can
// change anything.
struct ConnectorToolInfo {
  std::string slug;
  std::string name;
  std::string description;
  vellumio::connectors::ToolAccess access = vellumio::connectors::ToolAccess::kRead;
  bool operator==(const ConnectorToolInfo&) const = default;
};
VELLUMIO_WIRE_RECORD(ConnectorToolInfo, slug, name, description, access)

// The statuses as a JSON array: fresh from the cloud, or — when that fails — the last non-empty
// list (after a warning), else "Could not reach Vellumio: <message>"; [] when signed out.
Result<std::string> list_connectors(app::App& app);
// The address to open (none when no browser step is needed). "Unknown connector: <toolkit>"
// unless the toolkit is a catalogue slug exactly; other failures "Could not start connection:
// <message>".
Result<std::optional<std::string>> connect_connector(app::App& app, const std::string& toolkit,
                                                     const std::optional<std::string>& api_key);
// Failures "Could not disconnect: <message>"; success refreshes the statuses (its outcome
// ignored).
Status disconnect_connector(app::App& app, const std::string& connected_account_id);
// The toolkit's tools, in the cloud's order. "Unknown connector: <toolkit>", the data folder's
// error, or "Could not load tools for <toolkit>: <message>".
Result<std::vector<ConnectorToolInfo>> connector_tools(app::App& app, const std::string& toolkit,
                                                       bool force_refresh);

// list_connectors, connect_connector, disconnect_connector, connector_tools (all asynchronous).
void register_connection_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::connectors
