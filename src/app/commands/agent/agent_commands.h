// The agent chat's front-end commands.
#pragma once

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::agent {

// agent_send, the four conversation commands (list, get, rename, delete), agent_cancel and
// agent_approve.
void register_agent_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::agent
