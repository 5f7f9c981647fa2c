// The routine commands of the front-end that live in this folder.
#pragma once

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands::routines {

// preview_routine_trigger (asynchronous).
void register_routine_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::routines
