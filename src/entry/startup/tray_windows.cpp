/*
 * Sets up the tray icon, its event listeners, start at login and the secondary windows in one
 * fixed sequence. The tray code reaches the managers through a managed set of callbacks, which is
 * put in place before the icon is built. The icon starts out hidden unless onboarding is done and
 * the setting keeps it, and the onboarding event can show it later. A failure of the icon or of
 * the start-at-login step ends the sequence before any of the windows is created.
 */
#include "startup/tray_windows.h"

#include <memory>

#include "app_handle/app.h"
#include "db/meeting_database.h"
#include "dictation/quick_ask_panel.h"
#include "managers/audio.h"
#include "managers/history/history.h"
#include "managers/meeting_session/session_manager.h"
#include "managers/transcription/transcription_manager.h"
#include "platform/autostart.h"
#include "platform/resource_dir.h"
#include "settings/store.h"
#include "startup/cli_args.h"
#include "tray/overlay.h"
#include "tray/tray.h"
#include "tray/tray_icon.h"
#include "tray/windows.h"
#include "util/image.h"
#include "util/log.h"

namespace vellumio::startup {
namespace {

// The decoded artwork as 8-bit RGBA; nothing when it has no pixels or an unknown layout.
std::optional<app::TrayIconImage> to_rgba(const image::Image& img) {
  const size_t count = size_t(img.width) * img.height;
  // The byte count must match exactly, since the loop below reads each pixel without further
  // bounds checks.
  if (count == 0 || img.channels < 1 || img.channels > 4 ||
      img.pixels.size() != count * size_t(img.channels))
    return std::nullopt;
  app::TrayIconImage out{img.width, img.height, {}};
  out.rgba.reserve(count * 4);
  for (size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = &img.pixels[i * img.channels];
    // Grey is repeated into the three colours and a missing alpha becomes opaque: a two-channel
    // pixel {200, 128} gives {200, 200, 200, 128}, a one-channel {200} gives {200, 200, 200, 255}.
    switch (img.channels) {
      case 1:
        out.rgba.insert(out.rgba.end(), {p[0], p[0], p[0], 255});
        break;
      case 2:
        out.rgba.insert(out.rgba.end(), {p[0], p[0], p[0], p[1]});
        break;
      case 3:
        out.rgba.insert(out.rgba.end(), {p[0], p[1], p[2], 255});
        break;
      default:
        out.rgba.insert(out.rgba.end(), {p[0], p[1], p[2], p[3]});
        break;
    }
  }
  return out;
}

Status build_tray(app::App& app) {
  const std::string_view name = tray::tray_icon_file(app);
  auto dir = platform::resource_dir();
  if (!dir) return fail(std::move(dir.error()).prefixed("Failed to find tray icon {}", name));
  const std::filesystem::path path = *dir / name;
  auto decoded = image::load_image(path);
  if (!decoded)
    return fail(std::move(decoded.error()).prefixed("Failed to load tray icon {}", path.string()));

  app::TrayConfig config;
  config.icon_path = path;
  // Artwork that decodes but that to_rgba turns down does not stop the build; the shell then gets
  // the path without pixels.
  config.icon = to_rgba(*decoded);
  config.tooltip = "Vellumio";
  config.icon_as_template = true;
  config.menu_on_left_click = false;
  config.on_menu_event = [&app](std::string_view id) { tray::handle_tray_menu_event(app, id); };
  config.on_icon_event = [&app](const app::TrayIconEvent& e) {
    tray::show_mini_bar_on_tray_click(app, e);
  };
  if (auto s = app.shell().build_tray(config); !s)
    return fail(std::move(s.error()).prefixed("Failed to build the tray icon"));
  // Managed only once the shell has built the icon, so a failed build leaves no TrayIcon behind.
  app.manage(std::make_shared<tray::TrayIcon>(tray::TrayIcon{path}));
  return {};
}

// Visible only once onboarding is done and the user keeps the icon; an unreadable marker hides
// it without a log line.
void apply_onboarding_gate(app::App& app) {
  // Stays false when there is no database, when the read fails and when the marker has no value.
  // The gate only ever hides the icon; showing it is left to the "onboarding-completed" listener.
  bool completed = false;
  if (auto db = app.try_get<db::MeetingDatabase>()) {
    auto marker = db->get_setting("onboarding.completed_at");
    completed = marker && marker->has_value();
  }
  if (!completed || !settings::get_settings().show_tray_icon) tray::set_tray_visibility(app, false);
}

void install_listeners(app::App& app) {
  app.listen("model-state-changed",
             [&app](std::string_view) { tray::refresh_tray_menu(app, std::nullopt); });
  // A program started with --no-tray keeps the icon hidden when onboarding ends.
  app.listen("onboarding-completed", [&app](std::string_view) {
    auto args = app.try_get<CliArgs>();
    if (args && args->no_tray) return;
    // Read when the event arrives, so a choice made during onboarding counts.
    if (settings::get_settings().show_tray_icon) tray::set_tray_visibility(app, true);
  });
  app.listen("show-main-window", [&app](std::string_view) { tray::show_main_window(app); });
  // The mini bar's page asks for its own window to go (its close control, Escape).
  app.listen(std::string(tray::kHideMiniBarEvent),
             [&app](std::string_view) { tray::hide_mini_bar(app); });
}

// Brings the login entry in line with the saved setting at each start. Only an unmanaged Autostart
// is an error; the result of set_enabled is dropped, so a refused change does not stop the start.
Status sync_autostart(app::App& app) {
  auto autostart = app.try_get<platform::Autostart>();
  if (!autostart)
    return fail("Failed to set up start at login: platform::Autostart is not managed");
  (void)autostart->set_enabled(settings::get_settings().autostart_enabled);
  return {};
}

}  // namespace

// Each callback looks its manager up when it is called, so a manager may be managed after this
// runs. They hold `app` by reference, which must outlive them.
void install_tray_sources(app::App& app) {
  auto sources = std::make_shared<tray::TraySources>();
  sources->meeting_active = [&app] {
    auto sessions = app.try_get<managers::SessionManager>();
    return sessions && sessions->is_meeting_active();
  };
  // An empty answer means there is no recorder, which the caller can tell from an idle one
  // (false).
  sources->recorder_recording = [&app]() -> std::optional<bool> {
    auto recorder = app.try_get<managers::AudioRecordingManager>();
    if (!recorder) return std::nullopt;
    return recorder->is_recording();
  };
  sources->model_loaded = [&app] {
    auto manager = app.try_get<managers::TranscriptionManager>();
    return manager && manager->is_model_loaded();
  };
  sources->unload_model = [&app] {
    if (auto manager = app.try_get<managers::TranscriptionManager>()) manager->unload_model();
  };
  // No history manager is an error, while a history without entries is a success holding nothing.
  sources->latest_dictation = [&app]() -> Result<std::optional<tray::TraySources::Dictation>> {
    auto history = app.try_get<managers::HistoryManager>();
    if (!history) return fail("the dictation history is not available");
    auto entry = VL_TRY(history->get_latest_entry());
    if (!entry) return std::nullopt;
    return tray::TraySources::Dictation{std::move(entry->transcription_text),
                                        std::move(entry->post_processed_text)};
  };
  app.manage(std::move(sources));
}

Status build_tray_and_windows(app::App& app) {
  install_tray_sources(app);
  VL_TRY(build_tray(app));
  tray::update_tray_menu(app, tray::TrayState::Idle, std::nullopt);
  apply_onboarding_gate(app);
  install_listeners(app);
  VL_TRY(sync_autostart(app));
  tray::create_mini_bar_window(app);
  tray::create_meeting_recorder_window(app);
  tray::create_meeting_banner_window(app);
  tray::create_recording_overlay(app);
  tray::create_companion_panel(app);
  dictation::create_quick_ask_panel(app);
  return {};
}

}  // namespace vellumio::startup
