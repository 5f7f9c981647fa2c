#include "tray/overlay.h"

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <thread>

#include "app_handle/app.h"
#include "settings/store.h"
#include "tray/tray.h"
#include "tray/windows.h"
#include "util/log.h"

namespace vellumio::tray {
namespace {

constexpr log::Target kOverlayTarget{"vellumio_app_lib::overlay"};
constexpr std::chrono::milliseconds kHideDelay{300};

}  // namespace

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

void hide_recording_overlay(app::App& app) {
  set_recording_overlay_expanded(app, false);
  if (is_mini_bar_visible(app)) app.emit("minibar-state-change", nlohmann::json("idle"));
  if (!app.shell().window(kRecordingOverlayLabel)) return;
  app.emit_to(kRecordingOverlayLabel, "hide-overlay", nlohmann::json());
  // The page gets the event before its window goes, so it can fade out.
  app.pool().post([&app] {
    std::this_thread::sleep_for(kHideDelay);
    (void)app.shell().hide_window(kRecordingOverlayLabel);
  });
}

void set_recording_overlay_expanded(app::App& app, bool expanded) {
  const double width = expanded ? kOverlayExpandedWidth : kOverlayWidth;
  const double height = expanded ? kOverlayExpandedHeight : kOverlayHeight;
  log::debug(kOverlayTarget, "set_recording_overlay_expanded({}) -> {}x{}", expanded, width,
             height);
  app.emit_to(kRecordingOverlayLabel, "overlay-expanded", nlohmann::json(expanded));
  if (!app.shell().window(kRecordingOverlayLabel)) return;
  (void)app.shell().set_size(kRecordingOverlayLabel, width, height);
  // Same top edge for both sizes: the expanded pill grows downwards, centred.
  auto pos = calculate_overlay_position(app);
  if (!pos) return;
  (void)app.shell().set_position(kRecordingOverlayLabel, pos->x + (kOverlayWidth - width) / 2,
                                 pos->y);
}

}  // namespace vellumio::tray
