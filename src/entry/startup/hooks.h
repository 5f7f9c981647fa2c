// Start-up's calls into work that other areas own and that may not exist yet. Each callee is a
// slot of one process-wide table; start-up calls a slot only when it is filled, so an empty slot
// makes its step do nothing and log nothing. An owner fills its slot in default_startup_hooks()
// (hooks.cpp) when it lands; tests replace single slots through startup_hooks().
//
// How start-up runs a slot is fixed by the step, not by the slot: one-shot work goes to the
// worker pool, a loop that lives for the whole run gets a thread of its own (and runs its passes
// on the pool).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "sync/uploads/pull.h"
#include "util/cancel.h"
#include "util/error.h"

namespace vellumio::app {
class App;
}
namespace vellumio::db {
class MeetingDatabase;
}
namespace vellumio::sync {
class SyncService;
}

namespace vellumio::startup {

struct StartupHooks {
  // Retries the summaries that automatic processing queued for later (the pending-summary
  // drain). One pass, on the pool, at most once per process.
  std::function<void(app::App&)> drain_pending_summaries;

  // Compacts the sync queue file `queue` ("sync-queue.jsonl" in the cache) every 300 s with the
  // cut-off now minus 7 days, until `token` is cancelled. Runs on its own thread.
  std::function<void(app::App&, std::filesystem::path queue, CancellationToken token)>
      sync_queue_compaction_task;

  // Starts personal cloud sync (storage client, upload worker, backfill). Called on the set-up
  // thread, before the service is registered, only when sync is enabled and an account is
  // signed in; it reports its own failures.
  std::function<void(app::App&, sync::SyncService&)> start_sync_service;
  // One pull pass of personal sync (the force_sync command's work), run on the caller's
  // thread; it reports its own status changes.
  std::function<Status(app::App&, sync::SyncService&)> sync_pull_pass;
  // The pass over shared team folders that each pull pass runs last; empty until team folders
  // land, and the pull pass then skips that step.
  sync::TeamSyncPass team_sync_pass;

  // The four background tasks of the core-state step, started in this order without waiting.
  // The two schedulers never return (each gets a detached thread of its own); the two repairs
  // make one pass and end (each goes to the pool). Each logs its own failures.
  //
  // Announces calendar events about to start: one pass, then 60 s of sleep, for ever.
  std::function<void(app::App&)> calendar_scheduler_loop;
  // Fires due routines and reconciles their runs every 30 s, for ever; starts the webhook
  // delivery worker.
  // `repaired` is called once the loop's restart repair is done (or skipped).
  std::function<void(app::App&, std::function<void()> repaired)> routine_scheduler_loop;
  // Replaces the superseded speaker-embedding model and fetches missing diarization models.
  std::function<void(app::App&)> diarization_embedding_swap;
  // Moves sessions into vault folders; safe to repeat at every launch.
  std::function<void(app::App&, std::shared_ptr<db::MeetingDatabase>)> meeting_folders_bootstrap;

  // The one-shot data migrations of the set-up step, by marker name (the names and order are
  // kOneShotMigrations in setup_app.h). A body answers the count of its summary line, or the
  // error of its failure line; set-up tests and writes the marker and logs both lines. A marker
  // without a body is skipped and stays unwritten.
  using OneShotMigration =
      std::function<Result<size_t>(app::App&, std::shared_ptr<db::MeetingDatabase>)>;
  std::map<std::string, OneShotMigration, std::less<>> one_shot_migrations;
  // Work that follows a migration once its marker is written (success logged, marker write
  // attempted), by marker name; it reports its own failures.
  std::map<std::string, std::function<void(app::App&)>, std::less<>> after_one_shot_marker;

  // The vault's git repository (its handle is dropped at once) and its ignore rules. `stop`
  // (the program exits) ends the first commit of a new repository between two files.
  std::function<Status(const std::filesystem::path& vault, const std::function<bool()>& stop)>
      ensure_repo;
  std::function<Status(const std::filesystem::path& vault)> ensure_gitignore_rules;
  // The commit of what changed in the vault while the program was closed (at start; `stop`
  // ends it between two files and leaves it to the next start) and of what changed within the
  // refresher's quiet period before quitting (at exit, bounded).
  std::function<void(const std::filesystem::path& vault, const std::function<bool()>& stop)>
      commit_vault_changes;
  std::function<void(const std::filesystem::path& vault)> commit_vault_changes_at_exit;

  // Repairs without a marker, run at every start; each changes only what still has the legacy
  // form. The last two run only while the meetings database is managed; the asset repair
  // answers how many sessions it rewrote.
  std::function<Status(app::App&)> cabinet_index_rename;
  std::function<Status(app::App&)> cabinet_folder_meta_fold;
  std::function<Status(app::App&, std::shared_ptr<db::MeetingDatabase>)>
      cabinet_sql_summary_to_disk;
  std::function<Result<size_t>(app::App&, std::shared_ptr<db::MeetingDatabase>)>
      meeting_asset_relativize;

  // The active user's scope folder as the set-up steps after the core state resolve it
  // (portable::user_scope_dir); a step whose scope does not resolve is skipped without a word.
  std::function<Result<std::filesystem::path>()> user_scope_dir;

  // Told each set-up step's number and name just before it runs (a journal for diagnosis).
  std::function<void(int step, std::string_view name)> on_setup_step;
};

// The owners' functions, for the slots whose owner exists.
StartupHooks default_startup_hooks();

// The table start-up reads; default_startup_hooks() until a test replaces a slot. Set it before
// start-up runs: it is read without a lock.
StartupHooks& startup_hooks();

}  // namespace vellumio::startup
