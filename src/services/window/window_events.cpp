/*
 * Turns close requests into hides and applies the stored interface zoom to the main window. The
 * listener answers the shell through the event it is given, so prevent_close has to be set before
 * it returns. The zoom path reads the settings afresh on each call and sets the minimum size
 * before the web view's zoom.
 */
#include "window/window_events.h"

#include <algorithm>
#include <cmath>

#include "app_handle/app.h"
#include "portable/portable.h"
#include "settings/store.h"
#include "tray/main_window_geometry.h"
#include "tray/tray.h"
#include "tray/tray_icon.h"
#include "util/log.h"

namespace vellumio::window {
namespace {

constexpr log::Target kShortcutLog{"vellumio_app_lib::shortcut"};
constexpr std::string_view kMainWindow = "main";

}  // namespace

double normalise_zoom(double zoom) {
  // The finite check comes first because comparisons with NaN are false, so the clamp alone would
  // not give 1.0 for it.
  if (!std::isfinite(zoom)) return 1.0;
  return std::min(kMaxZoom, std::max(kMinZoom, zoom));
}

void on_window_event(app::App& app, std::string_view label, WindowEvent& event) {
  switch (event.kind) {
    case WindowEvent::Kind::kCloseRequested:
      event.prevent_close = true;
      (void)app.shell().hide_window(label);
      if (label == kMainWindow) {
        // Without a data directory the geometry is not remembered, but the first hide is still
        // announced.
        if (auto dir = portable::resolve_app_data_dir())
          tray::remember_main_window_geometry(app, *dir);
        // Off the main thread: the notification service may be slow to answer.
        (void)app.pool().post([&app] { tray::announce_first_hide(app); });
      }
      return;
    case WindowEvent::Kind::kThemeChanged:
      log::info("Theme changed to: {}", event.theme == app::Theme::Dark ? "Dark" : "Light");
      tray::recompute_state(app);
      return;
    case WindowEvent::Kind::kOther:
      return;
  }
}

void apply_ui_zoom(app::App& app) {
  const double z = normalise_zoom(settings::get_settings().ui_zoom);
  app::Shell& shell = app.shell();
  if (!shell.window(kMainWindow)) {
    log::warn(kShortcutLog, "apply_ui_zoom: main window not found");
    return;
  }
  double width = kBaseMinWidth * z;
  double height = kBaseMinHeight * z;
  const app::MonitorInfo m = shell.primary_monitor();
  if (m.width > 0 && m.height > 0 && m.scale > 0) {
    // The monitor's size is physical, so it is divided by the scale first. Zoom 2.0 asks for
    // 2200×1440; a 1920×1080 monitor at scale 1.0 caps that at 1920×1080.
    const double cap_w = std::min(width, m.width / m.scale);
    const double cap_h = std::min(height, m.height / m.scale);
    if (!std::isnan(cap_w)) width = cap_w;
    if (!std::isnan(cap_h)) height = cap_h;
  }
  // A refused minimum size is only logged; the zoom is still applied.
  if (auto r = shell.set_min_size(kMainWindow, width, height); !r)
    log::warn("Failed to grow the main window minimum for interface scale: {}",
              r.error().message());
  if (auto r = shell.set_zoom(kMainWindow, z); !r) {
    log::error("Failed to set interface scale to {}: {}", z, r.error().message());
    return;
  }
  log::info("Interface scale set to {:.0f}%", z * 100);
}

}  // namespace vellumio::window
