// The workspace commands: the vault's identity (get_workspace_identity,
// set_workspace_identity) and the first folders chosen in onboarding (setup_workspace_folders).
#pragma once

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::pages {

void register_workspace_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::pages
