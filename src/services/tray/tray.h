// The main window and the tray operations other areas call: the tray state, derived from what
// records or transcribes, shown as icon, tooltip and a menu in the interface language.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vellumio::app {
class App;
struct TrayMenuItem;
}  // namespace vellumio::app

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
// Whether the icon is on the desktop as the last change of its visibility left it (shown when
// none was made): hidden before onboarding is done, with `show_tray_icon` off or by --no-tray.
bool tray_icon_shown(app::App& app);

struct TrayStrings;

// What the tray reads and drives of the managers, which sit above the tray: managed state that
// start-up registers, filled from the session manager, the dictation recorder, the transcription
// manager and the dictation history. Without it, or with a slot empty, no meeting or dictation
// records, no model is loaded and the history is not available.
struct TraySources {
  // The newest dictation's texts.
  struct Dictation {
    std::string transcription_text;
    std::optional<std::string> post_processed_text;
  };
  // A meeting recording is active.
  std::function<bool()> meeting_active;
  // The dictation recorder's answer; none when no recorder is managed.
  std::function<std::optional<bool>()> recorder_recording;
  // A local speech model is loaded; and its unload (which reports its own progress).
  std::function<bool()> model_loaded;
  std::function<void()> unload_model;
  // The history row with the greatest timestamp (none in an empty history), or the error of
  // opening or querying the history.
  std::function<Result<std::optional<Dictation>>()> latest_dictation;
};

// The menu of `state` in menu order, separators included: the version (never enabled), then,
// given `mini_bar` (the entry's text, where the tray host reports no click), the mini bar entry
// "mini_bar" in a group of its own; then for idle copy and unload (enabled only with
// `model_loaded`), for a busy state cancel before copy (unless `cancellable` is false: a meeting
// records and no dictation runs, which cancel would not touch); then the companion panel,
// settings ("Ctrl+,") and quit ("Ctrl+Q"), each group apart.
std::vector<app::TrayMenuItem> tray_menu_items(TrayState state, bool model_loaded,
                                               const TrayStrings& texts,
                                               std::optional<std::string> mini_bar = std::nullopt,
                                               bool cancellable = true);

// The event the main window's page opens its Settings section on.
inline constexpr std::string_view kOpenSettingsEvent = "open-settings";
// The tray's "Settings...": the main window shown and focused on its Settings section.
void open_settings_from_tray(app::App& app);
// The tooltip of `state`: a recording reads as a meeting while `meeting_active`.
const std::string& tray_tooltip(TrayState state, bool meeting_active, const TrayStrings& texts);

// Rebuilds the tray menu and tooltip for `state` in `language` (the stored app language when
// none). A menu or tooltip the shell refuses is left as it was; never fails its caller. A busy
// menu offers cancel only when `cancellable`.
void update_tray_menu(app::App& app, TrayState state, std::optional<std::string> language,
                      bool cancellable = true);

// The state the sources give now: transcribing while the dictation coordinator processes;
// recording while a meeting records or a dictation records (the coordinator's flag, else the
// dictation recorder's when no coordinator is managed); idle otherwise.
TrayState current_tray_state(app::App& app);
// Rebuilds the menu and tooltip for what runs now (current_tray_state, cancel as recompute_state
// offers it), in `language` (the stored one when none): a model loaded or a language chosen
// while a meeting or a dictation records keeps the busy menu, without the idle menu's Unload
// Model that would take the model from under it.
void refresh_tray_menu(app::App& app, std::optional<std::string> language);

// Whether a dictation records or is being transcribed now, as the coordinator (else the
// dictation recorder) tells: what the tray's cancel ends.
bool dictation_running(app::App& app);
// Derives the state on the caller's thread and posts change_tray_icon with it to the main
// thread; a post the shell refuses is logged at warn level "recompute_state: failed to dispatch
// to main thread: <e>". A meeting recording without a dictation gets no cancel entry: cancel
// ends dictations only, and would leave the meeting recording.
void recompute_state(app::App& app);
// Shows `state` in the tray: the artwork for the main window's theme, then update_tray_menu in
// the stored language. Artwork that cannot be found or set leaves the icon as it was. The
// dictation flow calls it as a dictation starts and stops, so its busy menu offers cancel
// unless `cancellable` says otherwise.
void change_tray_icon(app::App& app, TrayState state, bool cancellable = true);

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
// The tray artwork in the resource folder: the dark picture for a light main window, the light
// one for a dark window or none.
inline constexpr std::string_view kTrayIconForLightTheme = "resources/tray_idle_dark.png";
inline constexpr std::string_view kTrayIconForDarkTheme = "resources/tray_idle.png";
std::string_view tray_icon_file(app::App& app);

// "Vellumio cannot start: <message>" and a line break on standard error.
void print_startup_error(std::string_view message);

}  // namespace vellumio::tray
