/*
 * Connects the pages' window commands to the tray functions that do the work, and keeps no state
 * of its own.
 */
#include "commands/window/window_commands.h"

#include "app/command.h"
#include "app/command_registry.h"
#include "app_handle/app.h"
#include "tray/tray.h"
#include "tray/windows.h"

namespace vellumio::commands {

void register_window_commands(app::CommandRegistry& registry) {
  registry.add(
      app::sync_command("resize_main_window_for_app", {}, tray::resize_main_window_for_app));
  registry.add(
      app::sync_command("resize_main_window_for_auth", {}, tray::resize_main_window_for_auth));
  // Both numbers go on as the page gave them; no range is applied here.
  registry.add(app::sync_command("resize_mini_bar_window", {"width", "height"},
                                 [](app::App& app, double width, double height) {
                                   tray::resize_mini_bar_window(app, width, height);
                                 }));
  // The empty Status means success, so the page is not told whether the panel is now open or
  // closed.
  registry.add(app::sync_command("toggle_companion_panel", {}, [](app::App& app) -> Status {
    tray::toggle_companion_panel(app);
    return {};
  }));
  // No per-application privacy panes here: the pane is accepted and nothing opens.
  registry.add(app::sync_command("open_companion_privacy_settings", {"pane"},
                                 [](std::string pane) -> Status {
                                   (void)pane;
                                   // Any text succeeds, so a page may call this without knowing
                                   // the platform.
                                   return {};
                                 }));
}

}  // namespace vellumio::commands
