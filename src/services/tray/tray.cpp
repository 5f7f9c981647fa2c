#include "tray/tray.h"

#include <cstdio>

#include "app_handle/app.h"
#include "settings/store.h"
#include "transcription_coordinator/coordinator.h"
#include "tray/monitors.h"
#include "tray/windows.h"
#include "util/log.h"

namespace vellumio::tray {
namespace {

constexpr log::Target kTrayTarget{"vellumio_app_lib::tray"};
constexpr log::Target kAppTarget{"vellumio_app_lib"};

// The main window is centred once the shell has applied the new size.
constexpr std::chrono::milliseconds kCentreAfter{80};

// The menu of each state; the tray area gives these their translations and actions.
std::vector<app::TrayMenuItem> menu_items(TrayState state) {
  std::vector<app::TrayMenuItem> items = {{"settings", "Settings…", true}};
  items.push_back({"copy_last_transcript", "Copy last transcript", true});
  items.push_back({"unload_model", "Unload model", true});
  items.push_back({"open_companion_panel", "Open companion panel", true});
  if (state != TrayState::Idle) items.push_back({"cancel", "Cancel", true});
  items.push_back({"quit", "Quit Vellumio", true});
  return items;
}

}  // namespace

void show_main_window(app::App& app) {
  app::Shell& shell = app.shell();
  if (!shell.window(kMainWindowLabel)) {
    log::error(kAppTarget, "Main window not found.");
    return;
  }
  if (auto s = shell.show_window(kMainWindowLabel); !s)
    log::error(kAppTarget, "Failed to show window: {}", s.error().message());
  if (auto s = shell.focus_window(kMainWindowLabel); !s)
    log::error(kAppTarget, "Failed to focus window: {}", s.error().message());
}

Status set_main_window_size(app::App& app, double min_width, double min_height, double width,
                            double height) {
  app::Shell& shell = app.shell();
  if (!shell.window(kMainWindowLabel)) return fail("Main window not found");
  VL_TRY(shell.set_min_size(kMainWindowLabel, min_width, min_height));
  VL_TRY(shell.set_size(kMainWindowLabel, width, height));
  run_after(app, kCentreAfter, [&app] { (void)app.shell().center_window(kMainWindowLabel); });
  return {};
}

Status resize_main_window_for_app(app::App& app) {
  return set_main_window_size(app, 1100, 720, 1400, 900);
}

Status resize_main_window_for_auth(app::App& app) {
  return set_main_window_size(app, 820, 680, 860, 720);
}

void set_tray_visibility(app::App& app, bool visible) {
  if (auto s = app.shell().set_tray_visible(visible); !s) {
    log::error(kTrayTarget, "Failed to set tray visibility: {}", s.error().message());
    return;
  }
  log::info(kTrayTarget, "Tray visibility set to: {}", visible);
}

void update_tray_menu(app::App& app, TrayState state, std::optional<std::string> language) {
  std::string lang = language ? std::move(*language) : settings::get_settings().app_language;
  if (auto s = app.shell().set_tray_menu({lang, menu_items(state)}); !s)
    log::debug(kTrayTarget, "tray menu not updated: {}", s.error().message());
}

void recompute_state(app::App& app) {
  TrayState state = TrayState::Idle;
  if (auto c = app.try_get<transcription_coordinator::TranscriptionCoordinator>()) {
    if (c->processing())
      state = TrayState::Transcribing;
    else if (c->recording())
      state = TrayState::Recording;
  }
  change_tray_icon(app, state);
}

void change_tray_icon(app::App& app, TrayState state) {
  update_tray_menu(app, state, std::nullopt);
}

std::optional<LogicalPosition> calculate_overlay_position(app::App& app) {
  auto m = monitor_under_cursor(app);
  if (!m) return std::nullopt;
  const LogicalMonitor area = logical(*m);
  const double x = area.left + (area.width - kOverlayWidth) / 2;
  // "none" keeps the bottom place: the overlay is then never shown, only hidden.
  const bool top = settings::get_settings().overlay_position == settings::OverlayPosition::kTop;
  const double y = top ? area.top + 4 : area.top + area.height - kOverlayHeight - 40;
  return LogicalPosition{x, y};
}

void position_recording_overlay(app::App& app) {
  if (!app.shell().window(kRecordingOverlayLabel)) return;
  auto pos = calculate_overlay_position(app);
  if (!pos) return;
  if (auto s = app.shell().set_position(kRecordingOverlayLabel, pos->x, pos->y); !s)
    log::debug(kTrayTarget, "overlay not moved: {}", s.error().message());
}

bool main_window_prefers_dark_tray_icon(app::App& app) {
  return app.shell().window("main").has_value() && app.shell().theme() == app::Theme::Light;
}

void print_startup_error(std::string_view message) {
  std::fprintf(stderr, "Vellumio cannot start: %.*s\n", static_cast<int>(message.size()),
               message.data());
  std::fflush(stderr);
}

}  // namespace vellumio::tray
