// The account's read commands: the held session and whether one is held.
#pragma once

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands {

// get_auth_session (the AuthSession, or null when signed out), is_authenticated and
// start_auth_callback.
void register_auth_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands
