/*
 * Carries two kinds of legacy data forward at start-up: prompts in the settings become processing
 * template files, and completed meetings without a file get a markdown file. Both passes go item
 * by item, logging a failure and moving on, so one bad item doesn't hold back the rest. What
 * failed stays in its old form, which is how a later run finds it again. The prompt pass treats an
 * empty prompt list as done, while the session pass keeps an explicit marker in the database.
 */
#include "startup/legacy_migrations.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "db/meeting_database.h"
#include "db/session_row.h"
#include "settings/store.h"
#include "util/log.h"
#include "util/time.h"
#include "vault/markdown/meeting_file.h"
#include "vault/markdown/transcript.h"
#include "vault/templates/template.h"

namespace vellumio::startup {
namespace {

namespace fs = std::filesystem;

constexpr log::Target kSettingsTarget{"vellumio_app_lib::settings"};
constexpr log::Target kMarkdownTarget{"vellumio_app_lib::markdown"};

// The id is derived from the prompt's own, so a repeated attempt yields the same one: prompt "abc"
// always becomes "migrated_abc". The prompt text fills both the system and the default prompt.
vault::ProcessingTemplate template_for(const settings::LLMPrompt& p, const std::string& now) {
  vault::ProcessingTemplate t;
  t.id = "migrated_" + p.id;
  t.name = p.name;
  t.description = fmt::format("Migrated from legacy prompt \"{}\"", p.name);
  t.system_prompt = p.prompt;
  t.default_prompt = p.prompt;
  t.schema_name = "text_output";
  t.session_kinds = "dictation";
  t.output_type = "freeform";
  t.is_builtin = false;
  t.sort_order = 100;
  t.created_at = now;
  t.updated_at = now;
  return t;
}

// The file is created before its path is recorded. If any step fails, file_path stays NULL and the
// session remains a candidate for the next run.
Status migrate_one_session(const db::MeetingDatabase& db, const std::string& id,
                           const fs::path& meetings_dir) {
  auto session = VL_TRY(db.get_session(id));
  if (!session) return fail("Session '{}' not found", id);
  auto segments = VL_TRY(vault::markdown::load_transcript_segments(db, id));
  vault::markdown::MeetingDocument doc =
      vault::markdown::build_meeting_frontmatter(*session, segments, {}, {});
  fs::path file = VL_TRY(vault::markdown::create_meeting_file(
      doc.frontmatter, doc.transcript, doc.summary, doc.notes, meetings_dir));
  return vault::markdown::set_file_path(db, id,
                                        vault::markdown::relative_vault_path(file, meetings_dir));
}

// The schema creates the row that knowledge-base chat messages hang on as a completed meeting;
// it is no meeting and must not get a meeting file.
constexpr std::string_view kKnowledgeChatSessionId = "__knowledge__";

// Collects the ids up front, newest meeting first, so the statement and connection are gone before
// the caller starts changing the same rows. One unreadable row fails the whole list.
Result<std::vector<std::string>> list_candidates(const db::MeetingDatabase& db) {
  db::Connection conn = VL_TRY(db.get_connection());
  static const std::string sql = fmt::format(
      "SELECT {} FROM sessions WHERE deleted_at IS NULL AND kind = 'meeting' "
      "AND status = 'completed' AND file_path IS NULL AND id != '{}' ORDER BY started_at DESC",
      db::kSessionColumns, kKnowledgeChatSessionId);
  db::Statement st = VL_TRY(conn.prepare(sql));
  std::vector<std::string> ids;
  while (VL_TRY(st.step())) ids.push_back(VL_TRY(db::read_session(st)).id);
  return ids;
}

}  // namespace

void migrate_legacy_prompts(const ScopeResolver& scope, const Clock& clock) {
  settings::AppSettings current = settings::get_settings();
  if (current.post_process_prompts.empty()) return;
  const std::string now = time::format_rfc3339_utc(clock.wall_now());

  std::set<std::string> failed_ids;
  std::optional<std::string> migrated_selection;
  for (const settings::LLMPrompt& p : current.post_process_prompts) {
    vault::ProcessingTemplate t = template_for(p, now);
    if (auto r = vault::save_template_file(scope, t); !r) {
      log::warn(kSettingsTarget, "Failed to migrate legacy prompt '{}' to template: {}", p.name,
                r.error());
      failed_ids.insert(p.id);
      continue;
    }
    // Reached only after a successful save, so the selection never points at a template that was
    // not written.
    if (!migrated_selection && current.post_process_selected_prompt_id == p.id) {
      migrated_selection = t.id;
    }
  }

  // A prompt whose template could not be written stays for the next start; with a failure the
  // list is therefore not the one-way marker yet.
  settings::update([&](settings::AppSettings& s) {
    // With prompts a and b where only b failed, the list shrinks to b.
    std::erase_if(s.post_process_prompts,
                  [&](const settings::LLMPrompt& p) { return !failed_ids.contains(p.id); });
    // A dictation template already chosen wins over the migrated selection.
    if (migrated_selection && !s.dictation_processing_template_id) {
      s.dictation_processing_template_id = migrated_selection;
    }
    // The old selection survives only while its prompt does, so that a later successful retry can
    // still carry it over.
    if (!s.post_process_selected_prompt_id ||
        !failed_ids.contains(*s.post_process_selected_prompt_id)) {
      s.post_process_selected_prompt_id = std::nullopt;
    }
  });
  log::info(kSettingsTarget, "Migrated legacy prompts to processing templates");
}

MarkdownMigrationTotals migrate_sessions_to_markdown(const ScopeResolver& scope,
                                                     const db::MeetingDatabase& db) {
  if (!scope) return {};
  auto scope_dir = scope();
  if (!scope_dir) return {};
  const fs::path meetings_dir = *scope_dir / "meetings";

  // A marker that cannot be read counts as unset; repeating the pass is harmless because sessions
  // with a file_path are not listed.
  if (auto marker = db.get_setting(kMarkdownMigrationMarker); marker && *marker == "true") {
    return {};
  }
  auto ids = list_candidates(db);
  if (!ids) {
    log::error(kMarkdownTarget, "Failed to query sessions for markdown migration: {}", ids.error());
    return {};
  }
  // Nothing to migrate also completes the migration, which spares later starts the query.
  if (ids->empty()) {
    (void)db.set_setting(kMarkdownMigrationMarker, "true");
    return {};
  }
  log::info(kMarkdownTarget, "Migrating {} existing sessions to markdown files", ids->size());
  MarkdownMigrationTotals totals;
  for (const std::string& id : *ids) {
    if (auto r = migrate_one_session(db, id, meetings_dir); !r) {
      log::warn(kMarkdownTarget, "Failed to migrate session '{}' to markdown: {}", id, r.error());
      ++totals.failed;
    } else {
      ++totals.migrated;
    }
  }
  // With 5 candidates and 1 failure the marker stays unwritten, and the next start lists the
  // failed one again. A failed marker write only costs another query.
  if (totals.failed == 0) (void)db.set_setting(kMarkdownMigrationMarker, "true");
  log::info(kMarkdownTarget, "Markdown migration complete: {} migrated, {} failed", totals.migrated,
            totals.failed);
  return totals;
}

}  // namespace vellumio::startup
