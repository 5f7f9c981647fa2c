// The tray icon's handlers: its menu items and its clicks. The tray area owns what each menu
// item does; until an item's action exists its slot is empty and choosing it does nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace vellumio::app {
class App;
struct TrayIconEvent;
}  // namespace vellumio::app

namespace vellumio::tray {

// Managed state: the tray icon the shell built at start-up, registered once.
struct TrayIcon {
  std::filesystem::path artwork;  // the resource file the icon was drawn from
};

// What the menu items do, besides "quit" (which asks the shell to end the program with 0).
// Process-wide; set before start-up. An empty slot makes its item do nothing.
struct TrayMenuActions {
  std::function<void(app::App&)> settings;
  std::function<void(app::App&)> copy_last_transcript;
  std::function<void(app::App&)> unload_model;
  std::function<void(app::App&)> open_companion_panel;
  std::function<void(app::App&)> cancel;
};
TrayMenuActions& tray_menu_actions();

// The menu handler: runs the item `id` (settings, copy_last_transcript, unload_model,
// open_companion_panel, cancel, quit); an unknown id does nothing.
void handle_tray_menu_event(app::App& app, std::string_view id);

// The icon handler: on the release of the left button, once onboarding is complete (the key
// "onboarding.completed_at" in the meetings database's settings table), creates the mini bar
// when it is missing, places it and shows it. Anything else does nothing.
void show_mini_bar_on_tray_click(app::App& app, const app::TrayIconEvent& event);

}  // namespace vellumio::tray
