/*
 * Carries out what the user does on the tray: a menu id is matched to an action slot, and a left
 * click toggles the mini bar. What the actions need is looked up in the app's managed state at the
 * moment of use, so a missing piece ends in a log line or in nothing, not in a crash. The
 * onboarding flag in the meetings database gates the mini bar, and it also shapes the notice shown
 * when the main window is first hidden.
 */
#include "tray/tray_icon.h"

#include "app_handle/app.h"
#include "db/meeting_database.h"
#include "platform/clipboard/clipboard.h"
#include "settings/store.h"
#include "tray/monitors.h"
#include "tray/tray.h"
#include "tray/windows.h"
#include "util/log.h"

namespace vellumio::tray {
namespace {

constexpr log::Target kTrayTarget{"vellumio_app_lib::tray"};
constexpr log::Target kAppTarget{"vellumio_app_lib"};

// Only the presence of the key counts, not its value. A missing database or a failed read gives
// false, so the mini bar stays closed until completion can be read.
bool onboarding_completed(app::App& app) {
  auto db = app.try_get<db::MeetingDatabase>();
  if (!db) return false;
  auto v = db->get_setting("onboarding.completed_at");
  return v && v->has_value();
}

TrayMenuActions default_actions() {
  TrayMenuActions a;
  a.settings = [](app::App& app) { open_settings_from_tray(app); };
  a.copy_last_transcript = [](app::App& app) { copy_last_transcript(app); };
  a.unload_model = [](app::App& app) { unload_model_from_tray(app); };
  a.open_companion_panel = [](app::App& app) { toggle_companion_panel(app); };
  return a;
}

}  // namespace

// Returns the one shared instance by mutable reference, so that start-up can fill the cancel slot;
// the defaults are set on the first call and do not overwrite it later.
TrayMenuActions& tray_menu_actions() {
  static TrayMenuActions actions = default_actions();
  return actions;
}

void handle_tray_menu_event(app::App& app, std::string_view id) {
  if (id == "quit") {
    app.exit(0);
    return;
  }
  // A menu choice asks for the focus, unlike a click on the icon, which passes false.
  if (id == "mini_bar") {
    toggle_mini_bar(app, true);
    return;
  }
  const TrayMenuActions& a = tray_menu_actions();
  const std::function<void(app::App&)>* action = nullptr;
  if (id == "settings")
    action = &a.settings;
  else if (id == "copy_last_transcript")
    action = &a.copy_last_transcript;
  else if (id == "unload_model")
    action = &a.unload_model;
  else if (id == "open_companion_panel")
    action = &a.open_companion_panel;
  else if (id == "cancel")
    action = &a.cancel;
  // The pointer is null for an unknown id, and the slot it points to may be empty; both are tested
  // because calling an empty std::function throws.
  if (action && *action) (*action)(app);
}

void copy_last_transcript(app::App& app) {
  auto sources = app.try_get<TraySources>();
  if (!sources || !sources->latest_dictation) {
    log::error(kTrayTarget, "Failed to fetch last transcription entry: {}",
               "the dictation history is not available");
    return;
  }
  auto latest = sources->latest_dictation();
  if (!latest) {
    log::error(kTrayTarget, "Failed to fetch last transcription entry: {}",
               latest.error().message());
    return;
  }
  // Two layers are unwrapped in turn: the result above tells a failed query, the optional here an
  // empty history.
  if (!latest->has_value()) {
    log::warn(kTrayTarget, "No transcription history entries available for tray copy.");
    return;
  }
  // Refers into latest, which must therefore outlive the clipboard write below.
  const TraySources::Dictation& entry = **latest;
  const std::string& text =
      entry.post_processed_text ? *entry.post_processed_text : entry.transcription_text;
  auto clipboard = app.try_get<platform::Clipboard>();
  if (!clipboard) {
    log::error(kTrayTarget, "Failed to copy last transcript to clipboard: {}",
               "the clipboard is not available");
    return;
  }
  if (auto s = clipboard->write_text(text); !s) {
    log::error(kTrayTarget, "Failed to copy last transcript to clipboard: {}", s.error().message());
    return;
  }
  log::info(kTrayTarget, "Copied last transcript to clipboard via tray.");
}

void unload_model_from_tray(app::App& app) {
  auto sources = app.try_get<TraySources>();
  // The order matters: each slot is tested before it is called, and unload_model runs only after
  // model_loaded has answered true.
  if (!sources || !sources->model_loaded || !sources->model_loaded() || !sources->unload_model) {
    log::warn(kAppTarget, "No model is currently loaded.");
    return;
  }
  sources->unload_model();
  log::info(kAppTarget, "Model unloaded via tray.");
}

void show_mini_bar_on_tray_click(app::App& app, const app::TrayIconEvent& event) {
  // Press and release arrive as separate states; acting on both would show the bar and hide it
  // again within one click.
  if (event.kind != app::TrayIconEvent::Kind::kClick || event.button != app::MouseButton::kLeft ||
      event.state != app::ButtonState::kUp)
    return;
  toggle_mini_bar(app, false);
}

void toggle_mini_bar(app::App& app, bool focus) {
  if (!onboarding_completed(app)) return;
  if (is_window_visible(app, kMiniBarLabel)) {
    hide_mini_bar(app);
    return;
  }
  if (!app.shell().window(kMiniBarLabel)) create_mini_bar_window(app);
  // create_mini_bar_window returns nothing, so a second lookup tells whether it worked; it makes
  // no window without a monitor or when the shell refuses.
  if (!app.shell().window(kMiniBarLabel)) return;
  // Placed anew at each show, as the pointer may have moved to another monitor, and before the
  // show, so the bar does not appear at its old spot and jump.
  place_mini_bar(app);
  if (auto s = app.shell().show_window(kMiniBarLabel); !s) {
    log::debug(kTrayTarget, "mini bar not shown: {}", s.error().message());
    return;
  }
  if (focus) (void)app.shell().focus_window(kMiniBarLabel);
}

void announce_first_hide(app::App& app) {
  auto db = app.try_get<db::MeetingDatabase>();
  if (!db) return;
  auto shown = db->get_setting(kHideNoticeKey);
  // A failed read counts like a notice already given: without knowing, it stays silent.
  if (!shown || shown->has_value()) return;
  // Marked first: a notification that fails is not retried on every close.
  if (auto s = db->set_setting(kHideNoticeKey, "1"); !s) {
    // The key is still unset here, so the next hide tries again.
    log::warn(kTrayTarget, "hide notice not recorded: {}", s.error().message());
    return;
  }
  // The icon as it is on the desktop: --no-tray hides it whatever the settings say.
  const bool tray =
      onboarding_completed(app) && settings::get_settings().show_tray_icon && tray_icon_shown(app);
  app::Notification n;
  n.title = "Vellumio is still running";
  n.body = tray ? "Closing the window keeps Vellumio in the tray. Choose Quit in the tray menu, "
                  "or press Ctrl+Q in the window, to end it."
                : "Closing the window keeps Vellumio running. Start Vellumio again to bring the "
                  "window back, or press Ctrl+Q in the window to end it.";
  log::info(kTrayTarget, "Main window hidden to the {} for the first time; the user is told",
            tray ? "tray" : "background");
  if (auto s = app.shell().notify(n); !s)
    log::warn(kTrayTarget, "hide notice not shown: {}", s.error().message());
}

void hide_mini_bar(app::App& app) {
  // toggle_mini_bar has already checked this, but the function can also be called on its own, when
  // there may be nothing to hide.
  if (!is_window_visible(app, kMiniBarLabel)) return;
  if (auto s = app.shell().hide_window(kMiniBarLabel); !s)
    log::debug(kTrayTarget, "mini bar not hidden: {}", s.error().message());
}

}  // namespace vellumio::tray
