// The tray icon's handlers: its menu items and its clicks.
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
// Process-wide. The tray fills every slot but `cancel` itself; start-up sets `cancel`, whose
// owner sits above the tray. An empty slot makes its item do nothing.
struct TrayMenuActions {
  std::function<void(app::App&)> settings;  // show_main_window
  std::function<void(app::App&)> copy_last_transcript;  // copy_last_transcript
  std::function<void(app::App&)> unload_model;  // unload_model_from_tray
  std::function<void(app::App&)> open_companion_panel;  // toggle_companion_panel
  std::function<void(app::App&)> cancel;
};
TrayMenuActions& tray_menu_actions();

// The menu handler: runs the item `id` (settings, copy_last_transcript, unload_model,
// open_companion_panel, cancel, quit); an unknown id does nothing.
void handle_tray_menu_event(app::App& app, std::string_view id);

// Puts the newest dictation of the history (TraySources) on the clipboard (platform::Clipboard,
// managed): its post-processed text when it has one, else its transcription. Logs (target
// vellumio_app_lib::tray) "Copied last transcript to clipboard via tray." or, leaving the
// clipboard as it was, "Failed to fetch last transcription entry: <e>" (also without a
// history), the warning "No transcription history entries available for tray copy." or
// "Failed to copy last transcript to clipboard: <e>" (also without a managed clipboard).
void copy_last_transcript(app::App& app);

// Unloads the local speech model (TraySources): "Model unloaded via tray.", or only the warning
// "No model is currently loaded." when none is. Target vellumio_app_lib.
void unload_model_from_tray(app::App& app);

// The icon handler: on the release of the left button, once onboarding is complete (the key
// "onboarding.completed_at" in the meetings database's settings table), creates the mini bar
// when it is missing, places it at the top right of the monitor under the pointer and shows it
// without the focus. Anything else does nothing.
void show_mini_bar_on_tray_click(app::App& app, const app::TrayIconEvent& event);

}  // namespace vellumio::tray
