#include "tray/overlay.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "settings/store.h"
#include "tray/tray.h"
#include "tray/windows.h"

namespace vellumio::tray {

void emit_mic_level(app::App& app, const std::vector<float>& levels) {
  nlohmann::json values = nlohmann::json::array();
  for (float v : levels) values.push_back(std::isfinite(v) ? nlohmann::json(v) : nlohmann::json());
  app.emit("mic-level", values);
}

bool is_mini_bar_visible(app::App& app) {
  auto w = app.shell().window(kMiniBarLabel);
  return w && w->visible;
}

void show_recording_overlay(app::App& app, std::string_view state) {
  if (settings::get_settings().overlay_position == settings::OverlayPosition::kNone) return;
  if (is_mini_bar_visible(app)) {
    app.emit("minibar-state-change", nlohmann::json(state));
    return;
  }
  position_recording_overlay(app);
  if (!app.shell().window(kRecordingOverlayLabel)) return;
  (void)app.shell().show_window(kRecordingOverlayLabel);
  // Topmost without taking the focus; the shell does window work on its main thread.
  (void)app.shell().run_on_main_thread(
      [&app] { (void)app.shell().raise_window(kRecordingOverlayLabel); });
  app.emit("show-overlay", nlohmann::json(state));
}

}  // namespace vellumio::tray
