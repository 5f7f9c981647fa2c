/*
 * Computes a start position from the primary monitor, then creates the panel window hidden and
 * moves it there.
 */
#include "dictation/quick_ask_panel.h"

#include "app/app.h"
#include "portable/portable.h"
#include "util/log.h"

namespace vellumio::dictation {

std::optional<PanelPosition> quick_panel_position(app::App& app, double width) {
  const app::MonitorInfo m = app.shell().primary_monitor();
  // Rejects a missing monitor and also keeps the divisions by scale below valid.
  if (m.width <= 0 || m.height <= 0 || m.scale <= 0) return std::nullopt;
  // Monitor values are divided by scale to get logical pixels: x 0, width 3840, scale 2 and a 620
  // panel give 1920 - 620 = 1300, halved to x = 650.
  return PanelPosition{m.x / m.scale + (m.width / m.scale - width) * 0.5, m.y / m.scale + 120};
}

void create_quick_ask_panel(app::App& app) {
  auto position = quick_panel_position(app, kQuickAskWidth);
  app::WindowConfig c;
  c.label = kQuickAskLabel;
  c.url = "src/quick-ask/index.html";
  c.title = "Quick Ask";
  c.width = kQuickAskWidth;
  c.height = kQuickAskHeight;
  c.visible = false;
  c.data_dir = portable::webview_data_dir();
  if (auto s = app.shell().create_window(c); !s) {
    log::error("[quick-ask] failed to create window: {}", s.error().message());
    return;
  }
  PanelPosition at = position.value_or(PanelPosition{100, 120});
  (void)app.shell().set_position(kQuickAskLabel, at.x, at.y);
  log::debug("[quick-ask] window created (hidden)");
}

}  // namespace vellumio::dictation
