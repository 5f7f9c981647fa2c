#include "tray/windows.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "app_handle/app.h"
#include "overlay/meeting_windows.h"
#include "portable/portable.h"
#include "util/log.h"

namespace vellumio::tray {
namespace {

constexpr log::Target kOverlayTarget{"vellumio_app_lib::overlay"};
constexpr log::Target kCompanionTarget{"vellumio_app_lib::companion_panel"};

constexpr double kMiniBarWidth = 388;
constexpr double kMiniBarHeight = 500;
constexpr double kRecorderWidth = 440;
constexpr double kRecorderHeight = 480;
constexpr double kCompanionWidth = 380;

// The monitor in logical units; nothing when the shell knows none.
struct LogicalMonitor {
  double left, top, width, height;
};
std::optional<LogicalMonitor> current_monitor(app::App& app) {
  const app::MonitorInfo m = app.shell().primary_monitor();
  if (m.width <= 0 || m.height <= 0 || m.scale <= 0) return std::nullopt;
  return LogicalMonitor{m.x / m.scale, m.y / m.scale, m.width / m.scale, m.height / m.scale};
}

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

void place_mini_bar(app::App& app) {
  auto m = current_monitor(app);
  if (!m) return;
  (void)app.shell().set_position(kMiniBarLabel, m->left + m->width - kMiniBarWidth - 6,
                                 m->top + 30);
}

void create_mini_bar_window(app::App& app) {
  auto c = floating_window(kMiniBarLabel, "src/mini-bar/index.html", "Vellumio", kMiniBarWidth,
                           kMiniBarHeight);
  if (auto s = app.shell().create_window(c); !s) {
    log::debug(kOverlayTarget, "Failed to create mini bar window: {}", s.error().message());
    return;
  }
  place_mini_bar(app);
  log::debug(kOverlayTarget, "Mini bar window created (hidden, shown on tray click)");
}

void create_meeting_recorder_window(app::App& app) {
  auto c = floating_window(overlay::kMeetingRecorderLabel, "src/meeting-recorder/index.html",
                           "Meeting Recorder", kRecorderWidth, kRecorderHeight);
  if (auto s = app.shell().create_window(c); !s) {
    log::debug(kOverlayTarget, "Failed to create meeting recorder window: {}",
               s.error().message());
    return;
  }
  if (auto m = current_monitor(app)) {
    (void)app.shell().set_position(overlay::kMeetingRecorderLabel,
                                   m->left + m->width - kRecorderWidth - 16, m->top + 50);
  }
  log::debug(kOverlayTarget, "Meeting recorder window created (hidden)");
}

void create_companion_panel(app::App& app) {
  auto m = current_monitor(app);
  app::WindowConfig c;
  c.label = kCompanionPanelLabel;
  c.url = "src/companion/index.html";
  c.title = "Companion";
  c.width = kCompanionWidth;
  c.height = m ? std::max(m->height - 24 - 24, 200.0) : 600;
  c.visible = false;
  c.skip_taskbar = true;
  c.resizable = false;
  c.decorations = false;
  c.always_on_top = true;
  c.focused = false;
  c.data_dir = portable::webview_data_dir();
  if (auto s = app.shell().create_window(c); !s) {
    log::debug(kCompanionTarget, "[companion] Failed to create window: {}", s.error().message());
    return;
  }
  if (m) {
    (void)app.shell().set_position(kCompanionPanelLabel, m->left + m->width - kCompanionWidth - 12,
                                   m->top + 24 + 12);
  } else {
    (void)app.shell().set_position(kCompanionPanelLabel, 100, 100);
  }
  log::debug(kCompanionTarget, "[companion] window created (hidden)");
}

void show_companion_panel(app::App& app) {
  if (!app.shell().window(kCompanionPanelLabel)) create_companion_panel(app);
  if (auto s = app.shell().show_window(kCompanionPanelLabel); !s) {
    log::debug(kCompanionTarget, "[companion] Failed to show window: {}", s.error().message());
    return;
  }
  app.emit("companion://shown", nlohmann::json());
}

}  // namespace vellumio::tray
