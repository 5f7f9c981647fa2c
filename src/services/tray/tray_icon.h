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
  std::function<void(app::App&)> settings;              // open_settings_from_tray
  std::function<void(app::App&)> copy_last_transcript;  // copy_last_transcript
  std::function<void(app::App&)> unload_model;          // unload_model_from_tray
  std::function<void(app::App&)> open_companion_panel;  // toggle_companion_panel
  std::function<void(app::App&)> cancel;
};
TrayMenuActions& tray_menu_actions();

// The menu handler: runs the item `id` (mini_bar, settings, copy_last_transcript,
// unload_model, open_companion_panel, cancel, quit); an unknown id does nothing.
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
// "onboarding.completed_at" in the meetings database's settings table), toggles the mini bar
// (toggle_mini_bar without the focus). Anything else does nothing.
void show_mini_bar_on_tray_click(app::App& app, const app::TrayIconEvent& event);

// The tray's one way in and out of the mini bar, from a click or from the menu's "mini_bar"
// entry, once onboarding is complete: a shown mini bar is hidden; otherwise it is created when
// missing, placed at the top right of the monitor under the pointer and shown, given the focus
// when `focus` (so that Escape reaches it).
void toggle_mini_bar(app::App& app, bool focus);

// After the user closed the main window (which only hides it): the first time for this
// installation (the key "tray.hide_notice_shown" in the meetings database's settings table), a
// desktop notification says that the program keeps running and how to end it, naming the tray
// when its icon is shown. Later hides say nothing; without a meetings database nothing is said.
void announce_first_hide(app::App& app);
inline constexpr std::string_view kHideNoticeKey = "tray.hide_notice_shown";

// The event the mini bar's page sends when the user closes it (its close control, Escape).
inline constexpr std::string_view kHideMiniBarEvent = "hide-mini-bar";
// Hides the mini bar; nothing when it is missing or hidden.
void hide_mini_bar(app::App& app);

}  // namespace vellumio::tray
