// The program's window behaviour: the one window-event listener (closing any window only hides
// it; a theme change refreshes the tray) and the interface zoom of the main window.
#pragma once

#include <string_view>

#include "app_handle/shell.h"

namespace vellumio::app {
class App;
}

namespace vellumio::window {

inline constexpr double kMinZoom = 0.8;
inline constexpr double kMaxZoom = 2.0;
// The main window's minimum size at zoom 1.0, in logical pixels.
inline constexpr double kBaseMinWidth = 1100;
inline constexpr double kBaseMinHeight = 720;

// A stored zoom as applied: NaN and infinities give 1.0, others are clamped to 0.8..2.0.
double normalise_zoom(double zoom);

struct WindowEvent {
  enum class Kind { kCloseRequested, kThemeChanged, kOther };
  Kind kind = Kind::kOther;
  app::Theme theme = app::Theme::Light;  // kThemeChanged
  // Set by the listener when the shell must not close the window.
  bool prevent_close = false;
};

// A close request on any window is prevented and the window hidden (a failure to hide is
// ignored); a theme change logs "Theme changed to: Light|Dark" and recomputes the tray.
void on_window_event(app::App& app, std::string_view label, WindowEvent& event);

// Applies the stored `ui_zoom` to the window "main": minimum size 1100×720 × zoom, each side
// capped at the monitor's logical size, then the web view's zoom. Failures are logged.
void apply_ui_zoom(app::App& app);

}  // namespace vellumio::window
