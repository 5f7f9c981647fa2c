// Front-end commands on the program's windows: the main window's two layouts, the mini bar's
// size as its page asks for it, and the companion panel.
#pragma once

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands {

// resize_main_window_for_app, resize_main_window_for_auth, resize_mini_bar_window (`width`,
// `height`), toggle_companion_panel, open_companion_privacy_settings (`pane`; nothing to open
// on this platform).
void register_window_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands
