#include "startup/setup_app.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/app.h"
#include "window/window_events.h"
#include "portable/portable.h"
#include "settings/store.h"
#include "shell_config/generated_context.h"
#include "startup/core_state.h"
#include "startup/managed_state.h"
#include "startup/services.h"
#include "startup/user_scope.h"
#include "tray/tray.h"
#include "util/log.h"
#include "vault/anon_adopt.h"

namespace vellumio::startup {
namespace {

constexpr log::Target kSetupTarget{"vellumio_app_lib"};

// 1. The main window, hidden; in portable mode its web view keeps its data in "Data/webview".
Status build_main_window(app::App& app) {
  app::WindowConfig main = shell_config::build_generated_context().main_window;
  if (auto data = portable::portable_data_dir()) main.data_dir = *data / "webview";
  return app.shell().create_window(main);
}

// 2. The interface zoom of the main window.
void apply_ui_zoom(app::App& app) { window::apply_ui_zoom(app); }

// 3. The settings, and the log file's level from them.
settings::AppSettings read_settings(bool debug) {
  settings::AppSettings s = settings::get_settings();
  log::FILE_LOG_LEVEL.store(file_log_level_for(debug, static_cast<int>(s.log_level)));
  return s;
}

// 4. The user scope: the active slug, with legacy data moved into the scope (only while no slug
// is set; at start-up none ever is).
void select_user_scope(app::App&) { init_user_scope(); }

// 5. What was made while signed out moves into a signed-in user's scope.
void adopt_anonymous_data(app::App&) { vault::adopt_anonymous_data(); }

// 6-7. Telemetry and the dictation coordinator (services.h).

// 8. Core state. A fatal step's text goes to standard error and the log, and the process ends
// with status 1. Then the managed state, the background tasks, the tray and the windows.
[[noreturn]] void fatal_start(std::string_view text) {
  log::error(kSetupTarget, "{}", text);
  fmt::print(stderr, "{}\n", text);
  end_start_up(1);
}

void initialize_core_state(app::App& app) {
  auto built = startup::initialize_core_state(real_core_state_factories(app));
  if (!built) fatal_start(built.error().message());
  CoreState& s = *built;
  register_managed_state(app, s, real_managed_state_deps());
  spawn_background_tasks(app, s.meetings);
}

// 9-20. Vault preparation, migrations, indexes and tray visibility (their areas fill these);
// the drain, the shared vault state and the background tasks are in services.h.
void prepare_vault(app::App&) {}
void run_one_shot_migrations(app::App&) {}
void ensure_git_repository(app::App&) {}
void cabinet_index_rename(app::App&) {}
void cabinet_folder_meta_fold(app::App&) {}
void migrate_sql_summaries_and_assets(app::App&) {}
void rebuild_indexes(app::App&) {}
void hide_tray_when_asked(app::App&, const SetupFlags&) {}

// 22. The first show: the window stays hidden only for a tray user who asked to start hidden.
void first_show(app::App& app, const settings::AppSettings& s, const SetupFlags& flags) {
  bool stay_hidden = s.show_tray_icon && !flags.no_tray && (s.start_hidden || flags.start_hidden);
  if (stay_hidden) return;
  if (!app.shell().window("main")) return;
  tray::show_main_window(app);
}

}  // namespace

uint8_t file_log_level_for(bool debug, int log_level_ordinal) {
  if (debug) return 5;
  return static_cast<uint8_t>(5 - log_level_ordinal);
}

Status setup_app(app::App& app, const SetupFlags& flags) {
  log::trace(kSetupTarget, "[setup] building the main window");
  VL_TRY(build_main_window(app));
  apply_ui_zoom(app);
  settings::AppSettings s = read_settings(flags.debug);
  log::trace(kSetupTarget, "[setup] file log level {}", log::FILE_LOG_LEVEL.load());
  select_user_scope(app);
  adopt_anonymous_data(app);
  start_telemetry(app, s.telemetry_mode);
  start_transcription_coordinator(app);
  initialize_core_state(app);
  prepare_vault(app);
  start_pending_summary_drain(app);
  run_one_shot_migrations(app);
  register_shared_vault_state(app);
  ensure_git_repository(app);
  cabinet_index_rename(app);
  cabinet_folder_meta_fold(app);
  migrate_sql_summaries_and_assets(app);
  rebuild_indexes(app);
  spawn_sync_queue_compaction(app);
  spawn_media_retention_sweep(app);
  hide_tray_when_asked(app, flags);
  register_deep_links(app, process_arguments());
  first_show(app, s, flags);
  log::trace(kSetupTarget, "[setup] done");
  return {};
}

}  // namespace vellumio::startup
