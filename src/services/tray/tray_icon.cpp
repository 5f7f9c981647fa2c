#include "tray/tray_icon.h"

#include "app_handle/app.h"
#include "db/meeting_database.h"
#include "tray/windows.h"
#include "util/log.h"

namespace vellumio::tray {
namespace {

constexpr log::Target kTrayTarget{"vellumio_app_lib::tray"};

bool onboarding_completed(app::App& app) {
  auto db = app.try_get<db::MeetingDatabase>();
  if (!db) return false;
  auto v = db->get_setting("onboarding.completed_at");
  return v && v->has_value();
}

}  // namespace

TrayMenuActions& tray_menu_actions() {
  static TrayMenuActions actions;
  return actions;
}

void handle_tray_menu_event(app::App& app, std::string_view id) {
  if (id == "quit") {
    app.exit(0);
    return;
  }
  const TrayMenuActions& a = tray_menu_actions();
  const std::function<void(app::App&)>* action = nullptr;
  if (id == "settings") action = &a.settings;
  else if (id == "copy_last_transcript") action = &a.copy_last_transcript;
  else if (id == "unload_model") action = &a.unload_model;
  else if (id == "open_companion_panel") action = &a.open_companion_panel;
  else if (id == "cancel") action = &a.cancel;
  if (action && *action) (*action)(app);
}

void show_mini_bar_on_tray_click(app::App& app, const app::TrayIconEvent& event) {
  if (event.kind != app::TrayIconEvent::Kind::kClick ||
      event.button != app::MouseButton::kLeft || event.state != app::ButtonState::kUp)
    return;
  if (!onboarding_completed(app)) return;
  if (!app.shell().window(kMiniBarLabel)) create_mini_bar_window(app);
  if (!app.shell().window(kMiniBarLabel)) return;
  place_mini_bar(app);
  if (auto s = app.shell().show_window(kMiniBarLabel); !s)
    log::debug(kTrayTarget, "mini bar not shown: {}", s.error().message());
}

}  // namespace vellumio::tray
