// The satellite windows the tray area owns, created hidden at start-up (and again on demand by
// their users): the mini bar, the meeting recorder, the meeting banner and the companion panel.
// Each creator logs its outcome and never fails its caller; showing the windows belongs to their
// users.
#pragma once

#include <optional>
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
// placed 6 px from the right and 30 px below the top of the monitor under the pointer; not
// created without a monitor. Logs at debug level "Mini bar window created (hidden, shown on
// tray click)", "Failed to create mini bar window: <e>" or "Failed to determine mini bar
// position, not creating window".
void create_mini_bar_window(app::App& app);
// Moves the mini bar to its place on the monitor under the pointer (nothing without one).
void place_mini_bar(app::App& app);
// Sets the mini bar's size exactly (nothing is clamped); a missing window or a failed resize is
// ignored.
void resize_mini_bar_window(app::App& app, double width, double height);

// "meeting_recorder", "src/meeting-recorder/index.html", "Meeting Recorder", 440×480, floating
// style with a shadow, 16 px from the right and 50 px below the top of the monitor under the
// pointer (left where the shell puts it without a monitor). Logs at debug level "Meeting
// recorder window created (hidden)" or "Failed to create meeting recorder window: <e>".
void create_meeting_recorder_window(app::App& app);

// "meeting_banner", "src/meeting-banner/index.html", "Meeting Banner", 360×240 (the card with its
// fields and buttons and the page's margin around it), floating style with a shadow, 16 px from
// the right and 50 px below the top of the monitor under the pointer, the corner its card slides
// in towards (left where the shell puts it without a monitor). Its page is made at its first
// show; the card sent right after that show reaches it. Logs at debug level "Meeting banner
// window created (hidden)" or "Failed to create meeting banner window: <e>".
void create_meeting_banner_window(app::App& app);

// Where the companion panel goes on the primary monitor (logical): 12 px from the right edge
// for its 380 px, 36 px below the top, the monitor's height less 48 but at least 200. None
// without a primary monitor.
struct CompanionGeometry {
  double x = 0;
  double y = 0;
  double height = 0;
  bool operator==(const CompanionGeometry&) const = default;
};
std::optional<CompanionGeometry> companion_panel_geometry(app::App& app);

// "companion_panel", "src/companion/index.html", "Companion", 380 wide and as tall as the
// geometry says (600 without a monitor), at its place (100,100 without a monitor); no taskbar
// entry, no decorations, always on top, not focused, not resizable. Logs at debug level
// "[companion] window created (hidden)" or "[companion] Failed to create window: <e>".
void create_companion_panel(app::App& app);
// The companion panel's toggle: creates it when missing; hides it when visible; otherwise moves
// it to its place, shows it without the focus and emits "companion://shown" (null) to it alone.
void toggle_companion_panel(app::App& app);

}  // namespace vellumio::tray
