// The front-end's answer to a routine run parked for approval.
#pragma once

namespace vellumio::app {
class App;
class CommandRegistry;
}  // namespace vellumio::app

namespace vellumio::commands::routines {

// resolve_routine_approval (asynchronous).
void register_approval_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::routines
