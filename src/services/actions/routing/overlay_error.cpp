#include "actions/routing/overlay_error.h"

#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "app_handle/app.h"
#include "settings/store.h"
#include "tray/overlay.h"
#include "tray/windows.h"

namespace vellumio::actions {

void overlay_action_error_after_delay(app::App& app, const std::string& message,
                                      const Sleeper& sleep) {
  if (sleep)
    sleep(kActionErrorDelay);
  else
    std::this_thread::sleep_for(kActionErrorDelay);
  // The mini bar in view stands in for the overlay, so it is told instead; the overlay's
  // position has no say over it.
  if (tray::is_mini_bar_visible(app)) {
    app.emit_to(tray::kMiniBarLabel, "overlay-action-error", nlohmann::json(message));
    return;
  }
  if (settings::get_settings().overlay_position == settings::OverlayPosition::kNone) return;
  app.emit_to(tray::kRecordingOverlayLabel, "overlay-action-error", nlohmann::json(message));
  tray::show_recording_overlay(app, "action_error");
}

void show_overlay_action_error(app::App& app, std::string message, Sleeper sleep) {
  app.pool().post([&app, message = std::move(message), sleep = std::move(sleep)] {
    overlay_action_error_after_delay(app, message, sleep);
  });
}

}  // namespace vellumio::actions
