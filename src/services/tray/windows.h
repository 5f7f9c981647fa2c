// The satellite windows the tray area owns, created hidden at start-up (and again on demand by
// their users): the mini bar, the meeting recorder and the companion panel. Each creator logs
// its outcome and never fails its caller; showing the windows belongs to their users.
#pragma once

#include <string_view>

namespace vellumio::app {
class App;
struct WindowConfig;
}  // namespace vellumio::app

namespace vellumio::tray {

inline constexpr std::string_view kMiniBarLabel = "mini_bar";
inline constexpr std::string_view kCompanionPanelLabel = "companion_panel";
inline constexpr std::string_view kRecordingOverlayLabel = "recording_overlay";

// The floating style of the small satellite windows: no taskbar entry, no decorations,
// transparent, always on top, not focused, not resizable, hidden.
void apply_floating_style(app::WindowConfig& config);

// "mini_bar", "src/mini-bar/index.html", "Vellumio", 388×500, floating style with a shadow,
// placed 6 px from the right and 30 px below the top of the monitor. Logs at debug level "Mini
// bar window created (hidden, shown on tray click)" or "Failed to create mini bar window: <e>".
void create_mini_bar_window(app::App& app);
// Moves the mini bar to its place on the current monitor (nothing without a monitor).
void place_mini_bar(app::App& app);

// "meeting_recorder", "src/meeting-recorder/index.html", "Meeting Recorder", 440×480, floating
// style with a shadow, 16 px from the right and 50 px below the top of the monitor (left where
// the shell puts it without one). Logs at info level "Meeting recorder window created (hidden)"
// or, at error level, "Failed to create meeting recorder window: <e>".
void create_meeting_recorder_window(app::App& app);

// "companion_panel", "src/companion/index.html", "Companion", 380 wide and as tall as the
// monitor allows (600 without one), along the right edge (at 100,100 without a monitor); no
// taskbar entry, no decorations, always on top, not focused, not resizable. Logs at debug
// level "[companion] window created (hidden)" or "[companion] Failed to create window: <e>".
void create_companion_panel(app::App& app);
// Shows the companion panel (creating it first when it is missing) and emits "companion://shown".
void show_companion_panel(app::App& app);

}  // namespace vellumio::tray
