#include "startup/migration_hooks.h"

#include "db/meeting_database.h"
#include "migrations/cabinet_folder_meta_fold.h"
#include "migrations/cabinet_index_rename.h"
#include "migrations/meeting_asset_relativize.h"
#include "migrations/phase1_action_items.h"
#include "migrations/phase1_meeting_md_frontmatter.h"
#include "migrations/phase1_transcript_jsonl.h"
#include "migrations/phase2_people.h"
#include "migrations/phase3_folder_meta.h"
#include "migrations/phase5_templates.h"
#include "migrations/phase6_chat.h"
#include "migrations/phase7_5_folder_id_to_path.h"
#include "migrations/phase7_5_knowledge_chat.h"
#include "migrations/phase9_share_links.h"
#include "migrations/phase9_sync_queue.h"
#include "migrations/phase9_sync_state.h"
#include "migrations/sql_summaries.h"
#include "portable/portable.h"
#include "stt/diarization/diarization_repair.h"
#include "util/log.h"

namespace vellumio::startup {

namespace {

// The scope as the set-up steps resolve it, read when a migration runs so that a test's
// replacement of the slot is seen.
migrations::ScopeResolver scope() {
  return [] {
    const auto& resolve = startup_hooks().user_scope_dir;
    return resolve ? resolve() : portable::user_scope_dir();
  };
}

using Body = Result<size_t> (*)(const db::MeetingDatabase&, const migrations::ScopeResolver&);

StartupHooks::OneShotMigration one_shot(Body body) {
  return [body](app::App&, std::shared_ptr<db::MeetingDatabase> db) -> Result<size_t> {
    return body(*db, scope());
  };
}

}  // namespace

void install_migration_hooks(StartupHooks& hooks) {
  auto& bodies = hooks.one_shot_migrations;
  bodies["phase1_md_frontmatter"] = one_shot(migrations::phase1_meeting_md_frontmatter);
  bodies["phase1_transcript_jsonl"] = one_shot(migrations::phase1_transcript_jsonl);
  bodies["phase1_action_items"] = one_shot(migrations::phase1_action_items);
  bodies["phase2_people"] = one_shot(migrations::phase2_people);
  bodies["phase3_folder_meta"] = one_shot(migrations::phase3_folder_meta);
  bodies["phase5_templates"] = one_shot(migrations::phase5_templates);
  bodies["phase6_chat"] = one_shot(migrations::phase6_chat);
  bodies["phase7_5_knowledge_chat"] = one_shot(migrations::phase7_5_knowledge_chat);
  bodies["phase7_5_folder_id_to_path"] = one_shot(migrations::phase7_5_folder_id_to_path);
  bodies["phase9_sync_queue"] = one_shot(migrations::phase9_sync_queue);
  bodies["phase9_sync_state"] = one_shot(migrations::phase9_sync_state);
  bodies["phase9_share_links"] = one_shot(migrations::phase9_share_links);
  hooks.after_one_shot_marker["phase2_people"] = [](app::App&) {
    migrations::rebuild_people_index_after_migration(scope());
  };

  hooks.cabinet_index_rename = [](app::App&) { return migrations::cabinet_index_rename(scope()); };
  hooks.cabinet_folder_meta_fold = [](app::App&) {
    return migrations::cabinet_folder_meta_fold(scope());
  };
  hooks.meeting_asset_relativize = [](app::App&, std::shared_ptr<db::MeetingDatabase> db) {
    return migrations::meeting_asset_relativize(*db);
  };
  hooks.cabinet_sql_summary_to_disk = [](app::App&,
                                         std::shared_ptr<db::MeetingDatabase> db) -> Status {
    VL_TRY(migrations::relocate_sql_summaries(*db, scope()));
    return {};
  };

  hooks.diarization_embedding_swap = [](app::App& app) { stt::diarization_embedding_swap(app); };
  // Sessions have lived in vault folders since before any version this one upgrades from.
  hooks.meeting_folders_bootstrap = [](app::App&, std::shared_ptr<db::MeetingDatabase>) {
    log::info(log::Target{"vellumio_app_lib::migrations::meeting_folders_bootstrap"},
              "meeting-folders bootstrap: nothing to migrate");
  };
}

}  // namespace vellumio::startup
