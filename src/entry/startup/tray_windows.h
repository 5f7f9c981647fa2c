// The core-state step's end: the tray icon with its menu and handlers, the tray's visibility
// gate on onboarding, the app-wide listeners, start at login brought in line with the settings,
// and the hidden satellite windows. Runs on the set-up thread after the background tasks were
// started; only a tray that cannot be built stops start-up.
#pragma once

#include "util/error.h"

namespace vellumio::app {
class App;
}

namespace vellumio::startup {

// Registers tray::TraySources over the managed session manager, dictation recorder,
// transcription manager and dictation history (each looked up when asked, so a manager
// registered later is still seen).
void install_tray_sources(app::App& app);

// In order:
// 0. install_tray_sources;
// 1. the tray icon from the resource folder's artwork for the main window's theme
//    (tray::tray_icon_file; decoded first; a missing or undecodable file is an error naming
//    it), tooltip "Vellumio", drawn as a template, the left click to the click handler, menu
//    and icon events to tray::handle_tray_menu_event and tray::show_mini_bar_on_tray_click;
//    registered as tray::TrayIcon;
// 2. the idle menu in the stored language;
// 3. the icon hidden unless "onboarding.completed_at" is stored and `show_tray_icon` is on;
// 4. listeners: "model-state-changed" rebuilds the idle menu, "onboarding-completed" shows the
//    icon when `show_tray_icon` is on, "show-main-window" shows the main window;
// 5. start at login set to `autostart_enabled` (its failure dropped; an error when the
//    platform::Autostart state is not managed);
// 6. the hidden windows: mini bar, meeting recorder, the recording overlay
//    (tray::create_recording_overlay: only when the overlay has a position on a monitor),
//    companion panel, quick-ask panel.
Status build_tray_and_windows(app::App& app);

}  // namespace vellumio::startup
