// The auto-record card's commands: the pending card the banner asks for, its start and its
// dismissal. Logs under "vellumio_app_lib::commands::autorecord".
#pragma once

namespace vellumio::app {
class CommandRegistry;
}  // namespace vellumio::app

namespace vellumio::commands::autorecord {

void register_autorecord_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands::autorecord
