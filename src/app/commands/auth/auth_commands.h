// The account commands: the session the front-end hands over after a sign-in and after each
// refresh, the hosted auth project it registers, sign-out, and the read commands.
#pragma once

namespace vellumio::app {
class App;
class CommandRegistry;
}  // namespace vellumio::app

namespace vellumio::commands {

// set_auth_session, get_auth_session, set_supabase_config, clear_auth_session,
// is_authenticated and start_auth_callback.
void register_auth_commands(app::CommandRegistry& registry);

// "auth-changed" with the held session's user, or null when signed out.
void emit_auth_changed(app::App& app);

}  // namespace vellumio::commands
