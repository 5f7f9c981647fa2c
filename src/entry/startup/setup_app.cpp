#include "startup/setup_app.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "app_handle/app.h"
#include "auth/store.h"
#include "db/meeting_database.h"
#include "managers/history/history.h"
#include "portable/portable.h"
#include "settings/notices.h"
#include "settings/repair.h"
#include "settings/store.h"
#include "settings/theme_background.h"
#include "settings/vocabulary_migration.h"
#include "startup/core_state.h"
#include "startup/hooks.h"
#include "startup/managed_state.h"
#include "startup/services.h"
#include "startup/shell_config/generated_context.h"
#include "startup/start_notices.h"
#include "startup/tray_windows.h"
#include "startup/user_scope.h"
#include "tray/main_window_geometry.h"
#include "tray/tray.h"
#include "util/atomic.h"
#include "util/log.h"
#include "util/processors.h"
#include "util/time.h"
#include "util/wire_json.h"
#include "vault/anon_adopt.h"
#include "vault/cache/index_gate.h"
#include "vault/cache/rebuild.h"
#include "vault/folders/default_folders.h"
#include "vault/folders/rename_txn.h"
#include "vault/git/repo.h"
#include "vault/init.h"
#include "vault/search/search.h"
#include "vault/walk.h"
#include "window/window_events.h"

namespace vellumio::startup {
namespace {

namespace fs = std::filesystem;

constexpr log::Target kSetupTarget{"vellumio_app_lib"};

// Sent once at start when settings the file held in an unreadable form were reset to their
// defaults (every other setting kept): {"fields": [<setting key>...], "backup": <path of the
// copy of the file as it was>}; no fields when none of the file could be read and every setting
// is back to its default.
constexpr std::string_view kSettingsResetEvent = "settings-reset";
// A stored sign-in that could not be read at start: {"cause": <why>, "keptAs": <path of the
// file's bytes kept aside, or null>}.
constexpr std::string_view kSignInUnreadableEvent = "sign-in-unreadable";
constexpr std::string_view kSettingsNoticeEvent = "settings-notice";

// 1. The main window, hidden; in portable mode its web view keeps its data in "Data/webview".
// It comes back at the size and place it had when it was last hidden or the program ended,
// and paints the chosen page theme's background from its first frame.
Status build_main_window(app::App& app) {
  app::WindowConfig main = startup::shell_config::build_generated_context().main_window;
  main.data_dir = portable::webview_data_dir();
  // The theme alone, from the settings file: the full first read of the settings (the secret
  // store's session among it) comes at step 3, while the window's web process starts.
  main.background = std::string(settings::theme_background(settings::stored_app_theme()));
  VL_TRY(app.shell().create_window(main));
  if (auto dir = portable::resolve_app_data_dir()) {
    tray::restore_main_window_geometry(app, *dir);
    app.on_exit([&app, d = *dir] { tray::remember_main_window_geometry(app, d); });
  }
  return {};
}

// 2. The interface zoom of the main window.
void apply_ui_zoom(app::App& app) { window::apply_ui_zoom(app); }

// 3. The settings, and the log file's level from them. When a read had to reset settings that
// the file held in an unreadable form, the front-end is told which ones (once) so that the user
// can set them again; the copy of the file as it was is named too.
settings::AppSettings read_settings(app::App& app, bool debug) {
  // What the settings store has to tell the user (an API key kept in the secrets file, a key no
  // store took, a settings file that cannot be written) reaches the windows as "settings-notice"
  // (settings::SettingsNoticePayload).
  settings::set_notice_listener([&app](const settings::SettingsNotice& n) {
    app.emit(kSettingsNoticeEvent, wire::to_ordered_json(settings::notice_payload(n)));
  });
  settings::AppSettings s = settings::get_settings();
  log::FILE_LOG_LEVEL.store(file_log_level_for(debug, static_cast<int>(s.log_level)));
  if (auto repair = settings::take_settings_repair())
    announce_start_notice(
        app, kSettingsResetEvent,
        nlohmann::json(settings::SettingsReset{repair->backup.string(), repair->reset_fields}));
  return s;
}

// 4. The user scope: the active slug, with legacy data moved into the scope (only while no slug
// is set; at start-up none ever is).
// A stored sign-in that cannot be read leaves the program signed out: the user is told so at
// once, with the way back, rather than finding their meetings gone from view. Their own scope
// is not touched; signing in again opens it as it was.
void select_user_scope(app::App& app) {
  init_user_scope();
  auto damage = stored_sign_in_damage();
  if (!damage) return;
  log::warn(kSetupTarget, "[auth] the stored sign-in could not be read ({}); starting signed out",
            damage->cause);
  auth::SignInUnreadable payload{damage->cause, std::nullopt};
  if (damage->kept_as) payload.keptAs = damage->kept_as->string();
  announce_start_notice(app, kSignInUnreadableEvent, nlohmann::json(payload));
  app::Notification notice;
  notice.title = "Your sign-in could not be read";
  notice.body =
      "You are signed out for now. Your meetings and notes are kept as they were: sign in again "
      "to see them.";
  if (auto shown = app.shell().notify(notice); !shown)
    log::warn(kSetupTarget, "[auth] the sign-in notice could not be shown: {}",
              shown.error().message());
}

// 5. What was made while signed out moves into a signed-in user's scope.
void adopt_anonymous_data(app::App&) {
  vault::adopt_anonymous_data();
  managers::adopt_signed_out_history();
}

// 6-7. Telemetry and the dictation coordinator (services.h).

// 8. Core state. A fatal step's text goes to standard error and the log, and the process ends
// with status 1. Then the managed state, the background tasks, the tray and the windows.
[[noreturn]] void fatal_start(app::App& app, std::string_view text) {
  log::error(kSetupTarget, "{}", text);
  fmt::print(stderr, "{}\n", text);
  // What fails here is nearly always the data folder, so the notice says what to check there.
  auto data = portable::resolve_app_data_dir();
  tell_start_failure(
      app, fmt::format("{}. Vellumio keeps its data in {}: make sure that is a folder you can "
                       "write to, on a disk with free space, then start Vellumio again.",
                       text, data ? data->string() : std::string("its application data folder")));
  end_start_up(1);
}

void initialize_core_state(app::App& app) {
  auto built = startup::initialize_core_state(real_core_state_factories(app));
  if (!built) fatal_start(app, built.error().message());
  CoreState& s = *built;
  register_managed_state(app, s, real_managed_state_deps());
  spawn_background_tasks(app, s.meetings);
  if (auto tray = build_tray_and_windows(app); !tray) fatal_start(app, tray.error().message());
}

// The vault and the cache of the active user's scope; nothing when the scope does not resolve.
// Resolved anew by every step that needs them, as a step may be what makes them resolvable.
struct ScopeRoots {
  fs::path vault;
  fs::path cache;
};
Result<fs::path> resolve_scope() {
  const auto& resolve = startup_hooks().user_scope_dir;
  return resolve ? resolve() : portable::user_scope_dir();
}

std::optional<ScopeRoots> scope_roots() {
  auto vault = resolve_scope();
  if (!vault) return std::nullopt;
  auto cache = resolve_scope();
  if (!cache) return std::nullopt;
  return ScopeRoots{*vault / "vault", *cache / "cache"};
}

std::shared_ptr<db::MeetingDatabase> meetings(app::App& app) {
  return app.try_get<db::MeetingDatabase>();
}

// What start-up does across the whole vault from step 12 on: the watcher's watches, the
// repository's task, the legacy forms looked for at every start and the indexes' rebuild. Each
// walks every folder of the vault (seconds for ten thousand meetings) and the window shows none
// of it, so the steps hand their work to one start-up thread, which does it in the steps' order
// while the window's thread goes on to the first show and the first page. Readers that need a
// result wait for it where it is made (the indexes and the history behind their gates).
class VaultStartWork {
 public:
  using Work = std::function<void(const std::atomic<bool>& stopping)>;

  // Work runs on the thread in the order added, the `foreground` work first: it runs before the
  // thread lowers its priority, so that the threads it starts (the watcher's) keep the window's.
  void add(Work work, bool foreground = false) {
    (foreground ? foreground_ : background_).push_back(std::move(work));
  }

  void spawn(app::App& app) {
    if (foreground_.empty() && background_.empty()) return;
    spawn_startup_task(app,
                       [foreground = std::move(foreground_),
                        background = std::move(background_)](const std::atomic<bool>& stopping) {
                         for (const Work& work : foreground) work(stopping);
                         // The window and its web process share the cores with this work, and what
                         // a person waits for first is the window.
                         processors::lower_this_threads_priority();
                         for (const Work& work : background) work(stopping);
                       });
  }

 private:
  std::vector<Work> foreground_;
  std::vector<Work> background_;
};

// Held under the vault's root from step 12 until the legacy forms are done, so that leaving
// the scope (a sign-in moves its files) waits for the start-up thread's work in it.
constexpr std::string_view kVaultStartWorkName = ".start-up";

// 9. The vault's layout and starter files, the vocabulary carried out of the settings, folders
// made while signed out, and folder moves that an earlier run left half done.
void prepare_vault(app::App&) {
  auto roots = scope_roots();
  if (!roots) return;
  if (auto made = vault::ensure_vault_layout(roots->vault, roots->cache); !made)
    log::warn(kSetupTarget, "[vault] ensure_vault_layout failed: {}", made.error().message());
  settings::migrate_custom_words_to_vocabulary();
  if (auto base = portable::resolve_app_data_dir())
    vault::replay_pending_workspace_folders(*base, roots->vault,
                                            portable::current_user_slug() == "anon");
  auto recovered = vault::recover_pending_txns(roots->vault / ".vellumio" / "rename-txn");
  if (!recovered)
    log::warn(kSetupTarget, "[vault] recover_pending_txns failed: {}", recovered.error().message());
  else if (*recovered > 0)
    log::info(kSetupTarget, "[vault] recovered {} pending rename txns", *recovered);
}

// 11. The one-shot migrations under their markers: a marker that exists (whatever it holds)
// means done; a marker is written only after success, and a failed write just means another
// run next start. Without the meetings database none runs and none is marked.
fs::path marker_path(const fs::path& vault, std::string_view name) {
  return vault / ".vellumio" / (std::string(name) + ".done");
}

void run_one_shot_migrations(app::App& app) {
  auto roots = scope_roots();
  if (!roots) return;
  const auto& bodies = startup_hooks().one_shot_migrations;
  bool first = true;
  for (const OneShotMigrationRow& row : kOneShotMigrations) {
    bool was_first = std::exchange(first, false);
    fs::path marker = marker_path(roots->vault, row.marker);
    std::error_code ec;
    (void)fs::status(marker, ec);
    if (!ec) continue;
    auto body = bodies.find(row.marker);
    if (body == bodies.end() || !body->second) continue;
    auto database = meetings(app);
    if (!database) {
      if (was_first)
        log::debug(kSetupTarget,
                   "[phase1] MeetingDatabase not yet managed; will retry next launch");
      continue;
    }
    auto count = body->second(app, database);
    if (!count) {
      log::error(kSetupTarget, "{}",
                 fmt::format(fmt::runtime(row.failure), fmt::arg("e", count.error().message())));
      continue;
    }
    log::info(kSetupTarget, "{}", fmt::format(fmt::runtime(row.summary), fmt::arg("n", *count)));
    (void)atomic_write(marker, time::format_rfc3339_utc_offset(std::chrono::system_clock::now()));
    if (auto after = startup_hooks().after_one_shot_marker.find(row.marker);
        after != startup_hooks().after_one_shot_marker.end() && after->second)
      after->second(app);
  }
}

// 13. The vault's git repository and its ignore rules, and what changed while the program was
// closed committed, on a start-up thread: creating the repository of a large vault commits all
// of it and takes seconds, and requests are served meanwhile. Commits are taken one at a time,
// so this one still comes before the refresher's first. An exit stops it between two files,
// leaving the repository as it was before the commit (the next start commits); what changes
// shortly before the program quits is committed on the way out.
void ensure_git_repository(app::App& app, VaultStartWork& work) {
  auto roots = scope_roots();
  if (!roots) return;
  const StartupHooks& hooks = startup_hooks();
  // Held until done, so that leaving the scope (a sign-in moves its files) waits for it, and so
  // that the history's readers wait for it from the first request on.
  vault::cache::hold_index(roots->vault, vault::cache::kVaultHistoryName);
  // Its own thread, started once the watcher's watches are set.
  auto task = [ensure_repo = hooks.ensure_repo, ensure_rules = hooks.ensure_gitignore_rules,
               commit = hooks.commit_vault_changes,
               vault = roots->vault](const std::atomic<bool>& stopping) {
    processors::lower_this_threads_priority();
    const std::function<bool()> stop = [&stopping] { return stopping.load(); };
    vault::cache::claim_indexes(vault);
    if (ensure_repo) {
      if (auto repo = ensure_repo(vault, stop); !repo && vault::git::is_stopped(repo.error()))
        log::info(kSetupTarget,
                  "[git] stopped at exit before the first commit; the next start makes it");
      else if (!repo)
        log::warn(kSetupTarget, "[git] ensure_repo failed: {}", repo.error().message());
    }
    if (ensure_rules)
      if (auto rules = ensure_rules(vault); !rules)
        log::warn(kSetupTarget, "[git] ensure_gitignore_rules failed: {}", rules.error().message());
    if (commit) commit(vault, stop);
    vault::cache::release_index(vault, vault::cache::kVaultHistoryName);
  };
  work.add(
      [&app, task = std::move(task), vault = roots->vault](const std::atomic<bool>& stopping) {
        // An exit before it began leaves the repository to the next start.
        if (stopping) return vault::cache::release_index(vault, vault::cache::kVaultHistoryName);
        spawn_startup_task(app, task);
      },
      true);
  if (hooks.commit_vault_changes_at_exit) {
    // After the stop of the start-up tasks: the exit's commit waits for the first commit, which
    // the stop ends at its next file.
    stop_startup_tasks_first_at_exit(app);
    app.on_exit([commit = hooks.commit_vault_changes_at_exit] {
      // The vault of the scope active at exit: a sign-in since start-up may have moved it.
      if (auto now = scope_roots()) commit(now->vault);
    });
  }
}

// 14-15. Legacy meeting files and folder sidecars, at every start.
void cabinet_index_rename(app::App& app) {
  auto& repair = startup_hooks().cabinet_index_rename;
  if (!repair) return;
  if (auto done = repair(app); !done)
    log::warn(kSetupTarget, "[cabinet-rename] migration failed: {}", done.error().message());
}

void cabinet_folder_meta_fold(app::App& app) {
  auto& repair = startup_hooks().cabinet_folder_meta_fold;
  if (!repair) return;
  if (auto done = repair(app); !done)
    log::warn(kSetupTarget, "[cabinet-folder-fold] migration failed: {}", done.error().message());
}

// 16. Summaries out of the database and media paths made relative, with the database only.
void migrate_sql_summaries_and_assets(app::App& app) {
  auto database = meetings(app);
  if (!database) return;
  const StartupHooks& hooks = startup_hooks();
  if (hooks.cabinet_sql_summary_to_disk)
    if (auto moved = hooks.cabinet_sql_summary_to_disk(app, database); !moved)
      log::warn(kSetupTarget, "[sql-summary-migrate] failed: {}", moved.error().message());
  if (hooks.meeting_asset_relativize) {
    auto count = hooks.meeting_asset_relativize(app, database);
    if (!count)
      log::warn(kSetupTarget, "[asset-relativize] failed: {}", count.error().message());
    else if (*count > 0)
      log::info(kSetupTarget, "[asset-relativize] rewrote asset paths in {} session(s)", *count);
  }
}

// 14-16 on the start-up thread, in a run that quits at once too (an exit waits for start-up's
// tasks a few seconds). They only change what still has a legacy form, and every reader of the
// vault reads both forms meanwhile.
// `held`: the vault under which step 12 took kVaultStartWorkName, released once they are done.
void legacy_forms(app::App& app, VaultStartWork& work, std::optional<fs::path> held) {
  work.add([&app, held = std::move(held)](const std::atomic<bool>&) {
    cabinet_index_rename(app);
    cabinet_folder_meta_fold(app);
    migrate_sql_summaries_and_assets(app);
    if (held) vault::cache::release_index(*held, kVaultStartWorkName);
  });
}

// 17. The derived indexes, then the full-text index brought up to the vault, on the start-up
// thread after the legacy forms: requests are served meanwhile, and a reader of one of these
// indexes waits until that index is done (vault/cache/index_gate.h). An index that cannot be
// opened has logged its own trouble.
// Names the vault the cache's derived index files were last rebuilt for in full. A data folder
// copied to another home brings files that name the old home's paths: the window's thread may
// read earlier copies only when they are this vault's.
constexpr std::string_view kIndexesVaultStamp = ".indexes-vault";

bool cache_indexes_are_of(const fs::path& cache, const fs::path& vault_root) {
  std::ifstream in(cache / kIndexesVaultStamp, std::ios::binary);
  std::string named((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return in.good() || in.eof() ? named == vault_root.string() : false;
}

void rebuild_indexes(VaultStartWork& work) {
  auto roots = scope_roots();
  if (!roots) return;
  vault::cache::trust_earlier_copies(cache_indexes_are_of(roots->cache, roots->vault));
  for (std::string_view file : vault::cache::cache_index_files())
    vault::cache::hold_index(roots->cache, file);
  vault::cache::hold_index(roots->cache, vault::kSearchIndexDirName);
  work.add([vault_root = roots->vault, cache = roots->cache](const std::atomic<bool>& stopping) {
    vault::cache::claim_indexes(cache);
    // An exit stops these between two indexes, and the full-text rebuild between two documents;
    // what it indexed by then is kept, and the next start goes on from there (it rebuilds the
    // others anyway).
    const std::function<bool()> stop = [&stopping] { return stopping.load(); };
    vault::cache::rebuild_cache_indexes(
        vault_root, cache, [&](std::string_view file) { vault::cache::release_index(cache, file); },
        stop);
    if (!stopping.load()) {
      if (auto stamped = atomic_write(cache / kIndexesVaultStamp, vault_root.string()); !stamped)
        log::warn(kSetupTarget, "[startup] {} not written: {}", kIndexesVaultStamp,
                  stamped.error().full_message());
    }
    auto index = vault::open_or_create(cache);
    if (index) {
      auto count = vault::reindex_vault(*index, vault_root, vault::walk_vault_documents,
                                        vault::ReindexMode::incremental, stop, stop, stop);
      if (!count)
        log::warn(kSetupTarget, "[search] rebuild failed: {}", count.error().message());
      else if (stopping || index->unfinished())
        log::info(kSetupTarget, "[search] stopped at exit with {} documents indexed", *count);
      else
        log::info(kSetupTarget, "[search] indexed {} documents", *count);
    }
    vault::cache::release_index(cache, vault::kSearchIndexDirName);
  });
}

// 20. `--no-tray` hides the icon that the core-state step built.
void hide_tray_when_asked(app::App& app, const SetupFlags& flags) {
  if (flags.no_tray) tray::set_tray_visibility(app, false);
}

// 22. The first show: the window stays hidden only for a tray user who asked to start hidden.
void first_show(app::App& app, const settings::AppSettings& s, const SetupFlags& flags) {
  // The tray icon waits for the end of onboarding: until then a hidden window could not be
  // brought back from it, and the start would show nothing at all.
  bool completed = false;
  if (auto db = app.try_get<db::MeetingDatabase>()) {
    auto marker = db->get_setting("onboarding.completed_at");
    completed = marker && marker->has_value();
  }
  if (keep_main_window_hidden(s, flags, completed)) return;
  if (!app.shell().window("main")) return;
  tray::show_main_window(app);
}

}  // namespace

bool keep_main_window_hidden(const settings::AppSettings& s, const SetupFlags& flags,
                             bool onboarding_completed) {
  return s.show_tray_icon && !flags.no_tray && onboarding_completed &&
         (s.start_hidden || flags.start_hidden);
}

uint8_t file_log_level_for(bool debug, int log_level_ordinal) {
  if (debug) return 5;
  return static_cast<uint8_t>(5 - log_level_ordinal);
}

Status setup_app(app::App& app, const SetupFlags& flags) {
  const auto& observe = startup_hooks().on_setup_step;
  // Between the steps the main window's page gets its turns: the web engine's processes start
  // and its page loads while set-up goes on, and its first commands wait for the loop.
  auto step = [&](int number, std::string_view name) {
    if (number > 1) app.shell().run_page_work();
    log::trace(kSetupTarget, "[setup] step {} {}", number, name);
    if (observe) observe(number, name);
  };
  keep_start_notices(app);
  step(1, "main_window");
  VL_TRY(build_main_window(app));
  step(2, "apply_ui_zoom");
  apply_ui_zoom(app);
  step(3, "settings_and_log_level");
  settings::AppSettings s = read_settings(app, flags.debug);
  step(4, "init_user_scope");
  select_user_scope(app);
  step(5, "adopt_anonymous_data");
  adopt_anonymous_data(app);
  step(6, "start_telemetry");
  start_telemetry(app, s.telemetry_mode);
  step(7, "start_transcription_coordinator");
  start_transcription_coordinator(app);
  step(8, "initialize_core_state");
  initialize_core_state(app);
  step(9, "prepare_vault");
  prepare_vault(app);
  step(10, "pending_summary_drain");
  start_pending_summary_drain(app);
  step(11, "one_shot_migrations");
  run_one_shot_migrations(app);
  // Only now: the migrations above build the sync worker's files from the older database.
  start_sync_when_allowed(app);
  // Steps 12 to 17 register and hold here what requests may meet from the first on; their walks
  // of the vault run on one start-up thread (VaultStartWork).
  VaultStartWork vault_work;
  step(12, "shared_vault_state");
  register_shared_vault_state(app);
  std::optional<fs::path> held_vault;
  if (auto roots = scope_roots()) {
    held_vault = roots->vault;
    vault::cache::hold_index(*held_vault, kVaultStartWorkName);
  }
  vault_work.add([&app](const std::atomic<bool>&) { start_shared_vault_watcher(app); }, true);
  step(13, "git_repository");
  ensure_git_repository(app, vault_work);
  step(14, "cabinet_index_rename");
  step(15, "cabinet_folder_meta_fold");
  step(16, "sql_summaries_and_assets");
  legacy_forms(app, vault_work, std::move(held_vault));
  step(17, "indexes");
  rebuild_indexes(vault_work);
  vault_work.spawn(app);
  step(18, "sync_queue_compaction");
  spawn_sync_queue_compaction(app);
  step(19, "media_retention_sweep");
  spawn_media_retention_sweep(app);
  spawn_share_takedown_retry(app);
  step(20, "tray_visibility");
  hide_tray_when_asked(app, flags);
  step(21, "deep_links");
  register_deep_links(app, process_arguments());
  step(22, "first_show");
  first_show(app, s, flags);
  step(23, "done");
  return {};
}

}  // namespace vellumio::startup
