#include "tray/tray.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app_handle/app.h"
#include "platform/resource_dir.h"
#include "settings/store.h"
#include "transcription_coordinator/coordinator.h"
#include "tray/main_window_geometry.h"
#include "tray/monitors.h"
#include "tray/tray_i18n.h"
#include "tray/windows.h"
#include "util/log.h"
#include "util/version.h"

namespace vellumio::tray {
namespace {

constexpr log::Target kTrayTarget{"vellumio_app_lib::tray"};
constexpr log::Target kAppTarget{"vellumio_app_lib"};

// The main window is centred once the shell has applied the new size.
constexpr std::chrono::milliseconds kCentreAfter{80};

app::TrayMenuItem item(std::string id, std::string text, bool enabled = true,
                       std::optional<std::string> accelerator = std::nullopt) {
  return {std::move(id), std::move(text), enabled, std::move(accelerator)};
}

app::TrayMenuItem rule() {
  app::TrayMenuItem r;
  r.separator = true;
  return r;
}

bool model_loaded(app::App& app) {
  auto sources = app.try_get<TraySources>();
  return sources && sources->model_loaded && sources->model_loaded();
}

bool meeting_active(app::App& app) {
  auto sources = app.try_get<TraySources>();
  return sources && sources->meeting_active && sources->meeting_active();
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
  // The first application layout of a run whose window came back at its remembered size and
  // place keeps them; only the minimum is applied (and the window grown to it if smaller).
  if (take_restored_geometry(app)) {
    app::Shell& shell = app.shell();
    auto main = shell.window(kMainWindowLabel);
    if (!main) return fail("Main window not found");
    VL_TRY(shell.set_min_size(kMainWindowLabel, 1100, 720));
    if (main->config.width < 1100 || main->config.height < 720)
      VL_TRY(shell.set_size(kMainWindowLabel, std::max(main->config.width, 1100.0),
                            std::max(main->config.height, 720.0)));
    return {};
  }
  return set_main_window_size(app, 1100, 720, 1400, 900);
}

Status resize_main_window_for_auth(app::App& app) {
  return set_main_window_size(app, 820, 680, 860, 720);
}

namespace {

// Whether the icon was last shown or hidden; absent until the first change (a built icon shows).
struct TrayShown {
  std::atomic<bool> visible{true};
};

}  // namespace

void set_tray_visibility(app::App& app, bool visible) {
  if (auto s = app.shell().set_tray_visible(visible); !s) {
    log::error(kTrayTarget, "Failed to set tray visibility: {}", s.error().message());
    return;
  }
  auto shown = app.try_get<TrayShown>();
  if (!shown) {
    app.manage(std::make_shared<TrayShown>());
    shown = app.try_get<TrayShown>();
  }
  if (shown) shown->visible.store(visible);
  log::info(kTrayTarget, "Tray visibility set to: {}", visible);
}

bool tray_icon_shown(app::App& app) {
  auto shown = app.try_get<TrayShown>();
  return !shown || shown->visible.load();
}

void open_settings_from_tray(app::App& app) {
  show_main_window(app);
  if (app.shell().window(kMainWindowLabel))
    app.emit_to(kMainWindowLabel, kOpenSettingsEvent, nlohmann::json());
}

std::vector<app::TrayMenuItem> tray_menu_items(TrayState state, bool model_loaded,
                                               const TrayStrings& t,
                                               std::optional<std::string> mini_bar,
                                               bool cancellable) {
  std::vector<app::TrayMenuItem> items;
  items.push_back(item("version", fmt::format("Vellumio v{}", kProgramVersion), false));
  items.push_back(rule());
  if (mini_bar) {
    items.push_back(item("mini_bar", std::move(*mini_bar)));
    items.push_back(rule());
  }
  if (state == TrayState::Idle) {
    items.push_back(item("copy_last_transcript", t.copy_last_transcript));
    items.push_back(item("unload_model", t.unload_model, model_loaded));
  } else {
    if (cancellable) {
      items.push_back(item("cancel", t.cancel));
      items.push_back(rule());
    }
    items.push_back(item("copy_last_transcript", t.copy_last_transcript));
  }
  items.push_back(rule());
  items.push_back(item("open_companion_panel", t.open_companion_panel));
  items.push_back(rule());
  items.push_back(item("settings", t.settings, true, "Ctrl+,"));
  items.push_back(rule());
  items.push_back(item("quit", t.quit, true, "Ctrl+Q"));
  return items;
}

const std::string& tray_tooltip(TrayState state, bool meeting, const TrayStrings& t) {
  switch (state) {
    case TrayState::Recording:
      return meeting ? t.tooltip_meeting : t.tooltip_recording;
    case TrayState::Transcribing:
      return t.tooltip_transcribing;
    case TrayState::Idle:
      break;
  }
  return t.tooltip_idle;
}

void update_tray_menu(app::App& app, TrayState state, std::optional<std::string> language,
                      bool cancellable) {
  std::string locale = language ? std::move(*language) : settings::get_settings().app_language;
  const TrayStrings& texts = tray_strings_for(locale);
  app::Shell& shell = app.shell();
  // A menu the shell cannot take leaves the previous one; the tray stays usable either way.
  // Without clicks from the tray host, the mini bar that a click brings up is on the menu.
  std::optional<std::string> mini_bar;
  if (!shell.tray_reports_clicks()) mini_bar = std::string(mini_bar_item_text(locale));
  if (auto s = shell.set_tray_menu({locale, tray_menu_items(state, model_loaded(app), texts,
                                                            std::move(mini_bar), cancellable)});
      !s)
    log::debug(kTrayTarget, "tray menu not updated: {}", s.error().message());
  const std::string& tip = tray_tooltip(state, meeting_active(app), texts);
  if (tip.empty()) return;
  if (auto s = shell.set_tray_tooltip(tip); !s)
    log::debug(kTrayTarget, "tray tooltip not updated: {}", s.error().message());
}

TrayState current_tray_state(app::App& app) {
  const bool meeting = meeting_active(app);
  auto coordinator = app.try_get<transcription_coordinator::TranscriptionCoordinator>();
  bool dictation = false;
  if (coordinator) {
    dictation = coordinator->recording();
  } else if (auto sources = app.try_get<TraySources>(); sources && sources->recorder_recording) {
    dictation = sources->recorder_recording().value_or(false);
  }
  if (coordinator && coordinator->processing()) return TrayState::Transcribing;
  if (meeting || dictation) return TrayState::Recording;
  return TrayState::Idle;
}

bool dictation_running(app::App& app) {
  if (auto coordinator = app.try_get<transcription_coordinator::TranscriptionCoordinator>())
    return coordinator->recording() || coordinator->processing();
  auto sources = app.try_get<TraySources>();
  return sources && sources->recorder_recording && sources->recorder_recording().value_or(false);
}

void refresh_tray_menu(app::App& app, std::optional<std::string> language) {
  const TrayState state = current_tray_state(app);
  const bool cancellable = !meeting_active(app) || dictation_running(app);
  update_tray_menu(app, state, std::move(language), cancellable);
}

void recompute_state(app::App& app) {
  const TrayState state = current_tray_state(app);
  const bool cancellable = !meeting_active(app) || dictation_running(app);
  // The tray lives on the main thread; the callers (coordinator, session manager, tasks) do not.
  if (auto s = app.shell().run_on_main_thread(
          [&app, state, cancellable] { change_tray_icon(app, state, cancellable); });
      !s)
    log::warn(kTrayTarget, "recompute_state: failed to dispatch to main thread: {}",
              s.error().message());
}

std::string_view tray_icon_file(app::App& app) {
  return main_window_prefers_dark_tray_icon(app) ? kTrayIconForLightTheme : kTrayIconForDarkTheme;
}

void change_tray_icon(app::App& app, TrayState state, bool cancellable) {
  const std::string_view file = tray_icon_file(app);
  if (auto dir = platform::resource_dir(); !dir) {
    log::debug(kTrayTarget, "tray icon {} not resolved: {}", file, dir.error().message());
  } else if (auto s = app.shell().set_tray_icon(*dir / file); !s) {
    log::debug(kTrayTarget, "tray icon not set: {}", s.error().message());
  }
  update_tray_menu(app, state, std::nullopt, cancellable);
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
