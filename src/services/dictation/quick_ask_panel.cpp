#include "dictation/quick_ask_panel.h"

#include <thread>

#include "app_handle/app.h"
#include "portable/portable.h"
#include "settings/store.h"
#include "settings/theme_background.h"
#include "transcription_coordinator/coordinator.h"
#include "tray/monitors.h"
#include "util/log.h"

namespace vellumio::dictation {
namespace {

using transcription_coordinator::TranscriptionCoordinator;

constexpr std::string_view kDictateBinding = "quick_ask_dictate";

void emit_to_panel(app::App& app, std::string_view event, bool value) {
  app.emit_to_json(kQuickAskLabel, event, value ? "true" : "false");
}

}  // namespace

std::optional<PanelPosition> quick_panel_position(app::App& app, double width) {
  auto m = tray::monitor_under_cursor(app);
  if (!m) return std::nullopt;
  return PanelPosition{m->x / m->scale + (m->width / m->scale - width) * 0.5,
                       m->y / m->scale + 120};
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
  // Its page is made at its first show: a hidden page kept from the start weighs some 10 MB of
  // the web process all day, and most days the panel is never opened. Made then, it draws
  // 90-130 ms after the shortcut. An opaque window: the theme's background until its page draws.
  c.page_when_shown = true;
  c.background = std::string(settings::theme_background(settings::get_settings().app_theme));
  c.data_dir = portable::webview_data_dir();
  if (auto s = app.shell().create_window(c); !s) {
    log::error("[quick-ask] failed to create window: {}", s.error().message());
    return;
  }
  PanelPosition at = position.value_or(PanelPosition{100, 120});
  (void)app.shell().set_position(kQuickAskLabel, at.x, at.y);
  log::debug("[quick-ask] window created (hidden)");
}

void reposition_quick_ask_panel(app::App& app) {
  auto w = app.shell().window(kQuickAskLabel);
  if (!w) return;
  // The shell keeps logical sizes; a width it cannot tell falls back to the created one.
  const double width = w->config.width > 0 ? w->config.width : kQuickAskWidth;
  if (auto at = quick_panel_position(app, width))
    (void)app.shell().set_position(kQuickAskLabel, at->x, at->y);
}

void show_quick_ask_panel(app::App& app, bool reopen) {
  if (!app.shell().window(kQuickAskLabel)) create_quick_ask_panel(app);
  if (!app.shell().window(kQuickAskLabel)) return;
  reposition_quick_ask_panel(app);
  // The page hears of the show before the window appears: a person types as soon as the panel
  // has the focus, and the show's reset of the question, sent after, could reach the page after
  // the first letters (this runs on the shortcut's thread, which a busy machine may hold up
  // between the focus and the event) and clear them.
  emit_to_panel(app, "quickask://shown", reopen);
  (void)app.shell().show_window(kQuickAskLabel);
  (void)app.shell().focus_window(kQuickAskLabel);
}

bool is_quick_ask_panel_visible(app::App& app) {
  auto w = app.shell().window(kQuickAskLabel);
  return w && w->visible;
}

void hide_quick_ask_panel(app::App& app) {
  if (app.shell().window(kQuickAskLabel)) (void)app.shell().hide_window(kQuickAskLabel);
}

QuickAskAction::QuickAskAction(DelayedRunner after) : after_(std::move(after)) {}

void QuickAskAction::start(app::App& app, std::string_view, std::string_view source) {
  if (is_quick_ask_panel_visible(app)) {
    hide_quick_ask_panel(app);
    held_->store(false);
    return;
  }
  show_quick_ask_panel(app, false);
  held_->store(true);
  auto task = [&app, held = held_, listening = listening_, source = std::string(source)] {
    if (!held->load()) return;
    auto coordinator = app.try_get<TranscriptionCoordinator>();
    if (!coordinator) {
      log::warn("QuickAskAction: TranscriptionCoordinator not initialized");
      return;
    }
    listening->store(true);
    emit_to_panel(app, "quickask://listening", true);
    coordinator->send_input(kDictateBinding, source, true, true);
  };
  if (after_) {
    after_(kQuickAskHold, std::move(task));
  } else {
    app.pool().post([task = std::move(task)] {
      std::this_thread::sleep_for(kQuickAskHold);
      task();
    });
  }
}

void QuickAskAction::stop(app::App& app, std::string_view, std::string_view source) {
  held_->store(false);
  if (!listening_->exchange(false)) return;  // a tap only opened the panel, for typing
  emit_to_panel(app, "quickask://listening", false);
  if (auto coordinator = app.try_get<TranscriptionCoordinator>())
    coordinator->send_input(kDictateBinding, source, false, true);
}

void QuickAskReopenAction::start(app::App& app, std::string_view, std::string_view) {
  show_quick_ask_panel(app, true);
}

void QuickAskReopenAction::stop(app::App&, std::string_view, std::string_view) {}

}  // namespace vellumio::dictation
