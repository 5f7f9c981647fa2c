// The one place where every area's front-end commands are registered.
#pragma once

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::startup {

// Registers every command of the program (each area's register function, in one list).
void register_all_commands(app::CommandRegistry& registry);

// The commands the dispatcher decodes and answers itself: `get_note`, `move_note`,
// `install_cli`.
void register_dispatcher_commands(app::CommandRegistry& registry);

}  // namespace vellumio::startup
