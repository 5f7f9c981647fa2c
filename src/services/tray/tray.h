// The main window and tray operations other areas call (their least forms: the tray area fills
// the menu's actions, the icon variants and the recording state).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vellumio::app {
class App;
}

namespace vellumio::tray {

enum class TrayState { Idle, Recording, Transcribing };

inline constexpr std::string_view kMainWindowLabel = "main";

// Shows the window "main" and gives it the focus (tried also when the show failed). Logs "Main
// window not found.", "Failed to show window: <e>" or "Failed to focus window: <e>".
void show_main_window(app::App& app);

// Sets the main window's minimum and then its size (logical), and centres it 80 ms later from a
// pool task whose failure is ignored. Errors: "Main window not found", or the shell's text of
// the failed minimum or size (nothing after it is done).
Status set_main_window_size(app::App& app, double min_width, double min_height, double width,
                            double height);
// The application layout (minimum 1100 × 720, 1400 × 900) and the sign-in layout (minimum
// 820 × 680, 860 × 720).
Status resize_main_window_for_app(app::App& app);
Status resize_main_window_for_auth(app::App& app);

// Shows or hides the tray icon; logs "Tray visibility set to: <b>" or, at error level, "Failed
// to set tray visibility: <e>". Never fails its caller.
void set_tray_visibility(app::App& app, bool visible);

// Rebuilds the tray menu for `state` in `language` (the stored app language when none). Never
// fails its caller.
void update_tray_menu(app::App& app, TrayState state, std::optional<std::string> language);

// Recomputes the tray state (transcribing while the dictation coordinator processes, recording
// while it records, idle otherwise) and applies it with change_tray_icon.
void recompute_state(app::App& app);
// Shows `state` in the tray: rebuilds the menu for it (the cancel entry while not idle).
void change_tray_icon(app::App& app, TrayState state);

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};
inline constexpr double kOverlayWidth = 184;
inline constexpr double kOverlayHeight = 44;

// Where the collapsed recording overlay goes on the monitor under the pointer (else the
// primary), logical: centred, 4 px below the top edge when the stored overlay position is top,
// else 84 px above the bottom edge. None without a monitor.
std::optional<LogicalPosition> calculate_overlay_position(app::App& app);
// Moves the "recording_overlay" window there; nothing when the window or monitor is missing.
void position_recording_overlay(app::App& app);

// True when the window "main" exists and the theme is light.
bool main_window_prefers_dark_tray_icon(app::App& app);

// "Vellumio cannot start: <message>" and a line break on standard error.
void print_startup_error(std::string_view message);

}  // namespace vellumio::tray
