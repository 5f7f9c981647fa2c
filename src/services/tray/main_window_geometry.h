// The main window's size and place across runs: remembered in "window-state.json" in the
// application data folder when the window is hidden and when the program ends, and given back
// to the window at the next start, fitted to the screens that exist then.
//
// The file: {"main": {"x": <n>, "y": <n>, "width": <n>, "height": <n>}}, logical pixels, the
// position of the window's frame as the shell reports and takes it. A file that cannot be read
// or holds anything else is ignored (the window opens at its default size and place).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app_handle/shell.h"
#include "util/error.h"

namespace vellumio::app {
class App;
}

namespace vellumio::tray {

inline constexpr std::string_view kWindowStateFile = "window-state.json";

struct WindowGeometry {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const WindowGeometry&) const = default;
};

// The remembered main window in `text`; none for anything but the file's form with finite
// numbers and a size of at least 1 × 1.
std::optional<WindowGeometry> parse_window_state(std::string_view text);
std::string window_state_json(const WindowGeometry& main);

// `saved` fitted to `monitors` (physical, as the shell describes them): on the monitor that
// holds the window's centre, else the one it overlaps most, else the first (the primary); the
// size no larger than that monitor and no smaller than the minimum (unless the monitor is
// smaller still), the window moved just far enough to lie wholly on it. None without a
// monitor of any size.
std::optional<WindowGeometry> fit_to_monitors(WindowGeometry saved,
                                              const std::vector<app::MonitorInfo>& monitors,
                                              double min_width, double min_height);

// Gives the main window the size and place remembered in `dir` (the application data folder),
// fitted to the shell's monitors; marks the run so that the first application-layout resize
// keeps them. Nothing when nothing usable is remembered.
void restore_main_window_geometry(app::App& app, const std::filesystem::path& dir);
// Writes the main window's present size and place (the shell's record) to `dir`; nothing when
// the window or its place is unknown. Failures are logged.
void remember_main_window_geometry(app::App& app, const std::filesystem::path& dir);

// True once per run after a restore: the caller keeps the restored size instead of the layout's.
bool take_restored_geometry(app::App& app);

}  // namespace vellumio::tray
