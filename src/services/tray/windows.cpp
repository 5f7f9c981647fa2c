#include "tray/windows.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app_handle/app.h"
#include "overlay/meeting_windows.h"
#include "portable/portable.h"
#include "settings/store.h"
#include "settings/theme_background.h"
#include "tray/monitors.h"
#include "tray/tray.h"
#include "util/log.h"

namespace vellumio::tray {
namespace {

constexpr log::Target kOverlayTarget{"vellumio_app_lib::overlay"};
constexpr log::Target kCompanionTarget{"vellumio_app_lib::companion_panel"};

constexpr double kMiniBarWidth = 388;
constexpr double kMiniBarHeight = 500;
constexpr double kRecorderWidth = 440;
constexpr double kRecorderHeight = 480;
constexpr double kBannerWidth = 360;
constexpr double kBannerHeight = 240;
constexpr double kCompanionWidth = 380;

app::WindowConfig floating_window(std::string_view label, std::string_view url,
                                  std::string_view title, double width, double height) {
  app::WindowConfig c;
  c.label = label;
  c.url = url;
  c.title = title;
  c.width = width;
  c.height = height;
  apply_floating_style(c);
  c.shadow = true;
  c.data_dir = portable::webview_data_dir();
  return c;
}

}  // namespace

void apply_floating_style(app::WindowConfig& c) {
  c.visible = false;
  c.skip_taskbar = true;
  c.decorations = false;
  c.transparent = true;
  c.always_on_top = true;
  c.focused = false;
  c.resizable = false;
  c.minimizable = false;
  c.maximizable = false;
  c.closable = false;
}

namespace {

std::optional<LogicalPosition> mini_bar_position(app::App& app) {
  auto m = monitor_under_cursor(app);
  if (!m) return std::nullopt;
  const LogicalMonitor l = logical(*m);
  return LogicalPosition{l.right() - kMiniBarWidth - 6, l.top + 30};
}

}  // namespace

void place_mini_bar(app::App& app) {
  if (auto p = mini_bar_position(app)) (void)app.shell().set_position(kMiniBarLabel, p->x, p->y);
}

void create_mini_bar_window(app::App& app) {
  auto position = mini_bar_position(app);
  if (!position) {
    log::debug(kOverlayTarget, "Failed to determine mini bar position, not creating window");
    return;
  }
  auto c = floating_window(kMiniBarLabel, "src/mini-bar/index.html", "Vellumio", kMiniBarWidth,
                           kMiniBarHeight);
  // Its page is made at the first tray click: the bar asks for what it shows as it starts.
  c.page_when_shown = true;
  if (auto s = app.shell().create_window(c); !s) {
    log::debug(kOverlayTarget, "Failed to create mini bar window: {}", s.error().message());
    return;
  }
  (void)app.shell().set_position(kMiniBarLabel, position->x, position->y);
  log::debug(kOverlayTarget, "Mini bar window created (hidden, shown on tray click)");
}

void resize_mini_bar_window(app::App& app, double width, double height) {
  (void)app.shell().set_size(kMiniBarLabel, width, height);
}

namespace {

// A meeting window: made hidden, then put 16 px from the right and 50 px below the top of the
// monitor under the pointer (left where the shell puts it without a monitor). `what` names it
// in the log ("meeting recorder window").
void create_meeting_window(app::App& app, const app::WindowConfig& c, std::string_view what) {
  // monitor_under_cursor already falls back to the primary monitor.
  auto m = monitor_under_cursor(app);
  if (auto s = app.shell().create_window(c); !s) {
    log::debug(kOverlayTarget, "Failed to create {}: {}", what, s.error().message());
    return;
  }
  if (m) {
    const LogicalMonitor l = logical(*m);
    (void)app.shell().set_position(c.label, l.right() - c.width - 16, l.top + 50);
  }
  std::string named(what);
  named.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(named.front())));
  log::debug(kOverlayTarget, "{} created (hidden)", named);
}

}  // namespace

void create_meeting_recorder_window(app::App& app) {
  // Its page, alone of the hidden windows', loads after the main one, not at its first show: the
  // window shows the moment a meeting starts, and a page made then would draw its meeting only
  // a page load later.
  create_meeting_window(
      app,
      floating_window(overlay::kMeetingRecorderLabel, "src/meeting-recorder/index.html",
                      "Meeting Recorder", kRecorderWidth, kRecorderHeight),
      "meeting recorder window");
}

void create_meeting_banner_window(app::App& app) {
  auto c = floating_window(overlay::kMeetingBannerLabel, "src/meeting-banner/index.html",
                           "Meeting Banner", kBannerWidth, kBannerHeight);
  // Most runs never see a card, so its page waits for the first one: the show that brings the
  // card makes it, and the card sent after that show is kept for the page until it listens.
  c.page_when_shown = true;
  create_meeting_window(app, c, "meeting banner window");
}

std::optional<CompanionGeometry> companion_panel_geometry(app::App& app) {
  auto m = primary_logical_monitor(app);
  if (!m) return std::nullopt;
  return CompanionGeometry{m->right() - kCompanionWidth - 12, m->top + 24 + 12,
                           std::max(m->height - 24 - 24, 200.0)};
}

void create_companion_panel(app::App& app) {
  auto g = companion_panel_geometry(app);
  app::WindowConfig c;
  c.label = kCompanionPanelLabel;
  c.url = "src/companion/index.html";
  c.title = "Companion";
  c.width = kCompanionWidth;
  c.height = g ? g->height : 600;
  c.visible = false;
  // Its page is made at its first show and reads the context itself as it starts.
  c.page_when_shown = true;
  c.skip_taskbar = true;
  c.resizable = false;
  c.decorations = false;
  c.always_on_top = true;
  c.focused = false;
  c.background = std::string(settings::theme_background(settings::get_settings().app_theme));
  c.data_dir = portable::webview_data_dir();
  if (auto s = app.shell().create_window(c); !s) {
    log::debug(kCompanionTarget, "[companion] Failed to create window: {}", s.error().message());
    return;
  }
  (void)app.shell().set_position(kCompanionPanelLabel, g ? g->x : 100, g ? g->y : 100);
  log::debug(kCompanionTarget, "[companion] window created (hidden)");
}

void toggle_companion_panel(app::App& app) {
  app::Shell& shell = app.shell();
  if (!shell.window(kCompanionPanelLabel)) create_companion_panel(app);
  if (!shell.window(kCompanionPanelLabel)) return;
  if (is_window_visible(app, kCompanionPanelLabel)) {
    (void)shell.hide_window(kCompanionPanelLabel);
    return;
  }
  if (auto g = companion_panel_geometry(app))
    (void)shell.set_position(kCompanionPanelLabel, g->x, g->y);
  (void)shell.show_window(kCompanionPanelLabel);
  app.emit_to(kCompanionPanelLabel, "companion://shown", nlohmann::json());
}

}  // namespace vellumio::tray
