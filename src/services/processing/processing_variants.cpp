// Meeting-file field changes, action items from a model's answer, and the summary and
// action-items variants with the live summary they fall back on.
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <system_error>

#include "app_handle/app.h"
#include "db/session_artifacts.h"
#include "db/session_folders.h"
#include "llm/template_processor.h"
#include "managers/processing_progress.h"
#include "processing/processing.h"
#include "settings/store.h"
#include "settings/types.h"
#include "util/file.h"
#include "util/log.h"
#include "util/text.h"
#include "vault/action_items.h"
#include "vault/cache/index_file.h"
#include "vault/markdown/meeting_file.h"
#include "vault/markdown/meeting_updates.h"

namespace vellumio::processing {
namespace fs = std::filesystem;

namespace {

// The error_code overload does not throw, so a path that cannot be examined counts as missing and
// sends the caller down its fallback.
bool file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// An absolute path is used as it stands and a relative one is joined to the meetings directory, so
// "a.md" becomes meetings_dir / "a.md".
fs::path at_meetings_dir(const fs::path& meetings_dir, const std::string& file_path) {
  fs::path p(file_path);
  return p.is_absolute() ? p : meetings_dir / p;
}

}  // namespace

// ---- Meeting-file fields ------------------------------------------------------------------

Status update_md_field(const db::MeetingDatabase& db, std::string_view session_id,
                       const vault::markdown::FrontmatterChange& change) {
  // One read-modify-write of the session's meeting file: a body save or a section splice must
  // not run between our read and our rename, or its change would be undone.
  vault::markdown::FileLock::Guard guard =
      vault::markdown::FileLock::acquire(fs::path(std::string(session_id)));

  // The result has two layers: an error means the query failed, while a success holding an empty
  // optional means there is no such row. Both must be checked before the double dereference.
  auto row = db.get_session(session_id);
  if (!row) return fail(std::move(row.error()).prefixed("Failed to load session"));
  if (!*row) return fail("Session '{}' not found", session_id);
  db::MeetingSession session = std::move(**row);

  // A session with a folder is changed in its vault file, and the function returns from there
  // without touching the legacy copy. Only when that file is missing does control fall through to
  // the legacy meetings directory; failing to resolve the path is an error, not a fallback.
  if (session.folder_id) {
    auto path = db::meeting_file_path(db, session_id);
    if (!path)
      return fail(std::move(path.error()).prefixed("Failed to resolve vault meeting file"));
    if (file_exists(*path)) {
      return with_prefix(vault::markdown::update_meeting_frontmatter(*path, change),
                         "Failed to update .md");
    }
    log::warn("update_md_field: vault file missing for session '{}' ({}); using legacy path",
              session_id, path->string());
  }

  auto root = db.user_data_dir();
  if (!root) return fail(std::move(root.error()).prefixed("Failed to resolve meetings dir"));
  fs::path meetings_dir = *root / "meetings";

  // A legacy file is created on demand in two cases: the row names no file, or it names one that
  // is no longer on disk. The guard taken at the top is still held, so the creation and the
  // frontmatter change below form one locked step.
  if (!session.file_path || !file_exists(at_meetings_dir(meetings_dir, *session.file_path))) {
    auto segments = vault::markdown::load_transcript_segments(db, session_id);
    if (!segments) return fail(std::move(segments.error()).prefixed("Failed to load transcript"));
    auto created =
        vault::markdown::write_meeting_markdown_unlocked(db, session, *segments, meetings_dir);
    if (!created) return fail(std::move(created.error()).prefixed("Failed to create .md"));
    // The new path goes into this local copy of the row, where the join in the final update picks
    // it up.
    session.file_path = std::move(*created);
    log::info("Lazy-created .md for session '{}'", session_id);
  }
  if (!session.file_path) return fail("Session '{}' has no .md file", session_id);
  return with_prefix(vault::markdown::update_meeting_frontmatter(
                         at_meetings_dir(meetings_dir, *session.file_path), change),
                     "Failed to update .md");
}

// Best effort: a failure is logged and not returned, because the callers have already written the
// summary text and a missing label should not turn that into an error. It goes through
// update_md_field, which takes the session's lock itself and may create the meeting file.
void record_summary_variant(const db::MeetingDatabase& db, std::string_view session_id,
                            std::string_view variant) {
  auto r = update_md_field(db, session_id, [&](vault::markdown::Frontmatter& fm) {
    fm.summary_variant = std::string(variant);
  });
  if (!r) log::warn("Failed to record summary variant for {}: {}", session_id, r.error());
}

// ---- Action items -------------------------------------------------------------------------

Status persist_action_items(const db::MeetingDatabase& db, std::string_view session_id,
                            const std::vector<vault::markdown::ActionItem>& items,
                            const std::optional<std::string>& body) {
  auto root = db.user_data_dir();
  if (!root) return fail(std::move(root.error()).prefixed("app_data_dir"));

  // The folder's file is optional. A failed lookup and a session without a folder both skip this
  // block quietly, and the database update below still runs.
  if (auto folder = db::session_folder_dir(db, *root, session_id); folder && *folder) {
    // From the read to the write under the meeting file's lock, which a save of the meeting's
    // page holds while it writes the items from its checkboxes: an item ticked meanwhile is
    // read and kept, not written over with the list as it was before the tick.
    auto guard = vault::markdown::FileLock::acquire(std::filesystem::path(std::string(session_id)));
    auto existing = vault::read_action_items(**folder);
    // Whatever was read from the folder goes in beside the new items so that its state can be
    // carried over; a null pointer stands for nothing having been read.
    vault::ActionItemsFile file = vault::action_items_from_extracted(
        items, body, existing ? &*existing : nullptr, vault::cache::index_time_now());
    // A failed write here is only logged. The status returned to the caller depends on the data
    // directory and the database, so success does not prove that the folder's file was written.
    if (auto written = vault::write_action_items(**folder, file); !written) {
      log::warn(log::Target{"vellumio_app_lib::commands::meeting"},
                "[action-items] sidecar write failed for {}: {}", session_id, written.error());
    }
  }

  // Built from the items passed in, not from the combined `file` above. The ordered type keeps
  // each object's keys in the order they were inserted.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const vault::markdown::ActionItem& item : items) list.push_back(item.serialize());
  auto conn = db.get_connection();
  if (!conn) return fail(std::move(conn.error()).prefixed("DB"));
  // json_set on a NULL document yields NULL, so COALESCE starts from '{}'; json(?1) stores the
  // list as an array and not as quoted text. With NULL metadata and no items the column becomes
  // {"action_items":[]}, and other keys in existing metadata are kept. Invalid UTF-8 in an item is
  // replaced during the dump, which would otherwise throw.
  return with_prefix(
      conn->execute("UPDATE sessions SET metadata = json_set(COALESCE(metadata, '{}'), "
                    "'$.action_items', json(?1)), updated_at = datetime('now') WHERE id = ?2",
                    list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    session_id),
      "DB");
}

// ---- Live summary -------------------------------------------------------------------------

Result<std::optional<std::string>> read_live_summary(const db::MeetingDatabase& db,
                                                     std::string_view session_id) {
  // The file in the session's folder wins over stored artifacts. A file that is unreadable or
  // holds nothing but whitespace counts as absent, so the artifacts still get their turn.
  if (auto folder = db::resolve_session_folder(db, session_id)) {
    if (auto text = read_utf8_file(*folder / "live-summary.md");
        text && !text::trim(*text).empty()) {
      return std::optional<std::string>(std::move(*text));
    }
  }
  auto artifacts =
      db::list_session_artifacts(db, session_id, std::string(db::kLiveSummaryArtifactKind));
  if (!artifacts)
    return fail(std::move(artifacts.error()).prefixed("Failed to fetch live summary artifact"));
  // The first artifact with real text wins, in the order the listing returns them; blank ones are
  // passed over.
  for (db::SessionArtifact& a : *artifacts) {
    if (!text::trim(a.content).empty()) return std::optional<std::string>(std::move(a.content));
  }
  // A success with an empty optional means that there is no live summary, which callers can tell
  // apart from a failed lookup. apply_live_summary turns it into an error of its own.
  return std::optional<std::string>();
}

// Puts the live summary into the Summary section without calling a model or emitting progress
// events, and returns the normalized text exactly as it was spliced in.
Result<std::string> apply_live_summary(const db::MeetingDatabase& db, std::string_view session_id) {
  auto live = VL_TRY(read_live_summary(db, session_id));
  if (!live) return fail("This meeting has no live summary");
  std::string summary = vault::markdown::normalize_summary_markdown(*live);
  if (auto r = vault::markdown::splice_meeting_section(db, session_id, "Summary", summary); !r)
    return fail(std::move(r.error()).prefixed("Failed to write summary"));
  // Recorded after the splice has succeeded, so a failed write leaves the earlier label standing
  // beside the earlier text.
  record_summary_variant(db, session_id, "raw");
  return summary;
}

// ---- Variant runs -------------------------------------------------------------------------

Result<std::vector<vault::markdown::TranscriptSegment>> load_run_segments(
    const db::MeetingDatabase& db, std::string_view session_id) {
  auto segments = vault::markdown::load_transcript_segments(db, session_id);
  if (!segments) return fail(std::move(segments.error()).prefixed("Failed to load transcript"));
  // An empty transcript is an error here, which keeps the variant runs from asking the model about
  // nothing.
  if (segments->empty()) return fail("No transcript segments available for this session");
  return std::move(*segments);
}

std::expected<llm::ProcessingResult, llm::ProcessingError> run_session_processing(
    app::App& app, const db::MeetingDatabase& db, std::string_view session_id,
    const settings::AppSettings& settings, std::vector<vault::markdown::TranscriptSegment> segments,
    llm::ProcessingKind kind, std::optional<std::string> screen_context) {
  std::optional<std::string> token = processing_cloud_token(app, settings);
  llm::ProcessingRequest request;
  request.session_id = std::string(session_id);
  request.segments = std::move(segments);
  request.screen_context = std::move(screen_context);
  request.kind = std::move(kind);
  // The resolver holds db by reference, so it must not be kept longer than db lives.
  llm::UserRootResolver root = [&db] { return db.user_data_dir(); };
  return llm::process_with_template(root, request, settings, processing_provider_override(settings),
                                    token);
}

namespace {

// What one run needs, held together so that choosing the template and calling the model use the
// same settings snapshot, even if the stored settings change meanwhile.
struct VariantRun {
  settings::AppSettings settings;
  llm::ProcessingKind kind;
  std::vector<vault::markdown::TranscriptSegment> segments;
};

// The settings, the transcript (which must have segments) and the kind chosen by `pick`.
template <class Pick>
Result<VariantRun> prepare_variant_run(const db::MeetingDatabase& db, std::string_view session_id,
                                       Pick pick) {
  VariantRun run;
  run.settings = settings::get_settings();
  run.kind = pick(run.settings);
  // This can fail before the caller has emitted its started event, so a missing transcript leaves
  // no progress stage waiting to be closed.
  run.segments = VL_TRY(load_run_segments(db, session_id));
  return run;
}

std::expected<llm::ProcessingResult, llm::ProcessingError> run_variant(
    app::App& app, const db::MeetingDatabase& db, std::string_view session_id, VariantRun& run,
    std::optional<std::string> screen_context) {
  // Segments and kind are copied into the by-value parameters, not moved, because the callers
  // still use run.kind for the events that close the stage.
  return run_session_processing(app, db, session_id, run.settings, run.segments, run.kind,
                                std::move(screen_context));
}

}  // namespace

// "raw" takes the live summary and returns early, with no events or tracking. "enhanced" uses the
// built-in summary kind, subject to the template set in the settings, and other values are taken
// as a template id. Once the started event is out, each path ends in one failed or completed event
// and one tracking call.
Result<std::string> apply_summary_variant(app::App& app, const db::MeetingDatabase& db,
                                          std::string_view session_id, const std::string& variant) {
  if (variant == "raw") return apply_live_summary(db, session_id);
  VariantRun run = VL_TRY(prepare_variant_run(db, session_id, [&](const auto& s) {
    return variant == "enhanced" ? resolve_template_override(
                                       llm::ProcessingKind::of(llm::ProcessingKind::Type::summary),
                                       s.default_meeting_summary_template_id)
                                 : llm::ProcessingKind::templated(variant);
  }));
  emit_processing_started(app, session_id, run.kind, "summary");
  auto screen = load_screen_context(db, session_id, run.settings.screen_context_ocr);
  auto result = run_variant(app, db, session_id, run, std::move(screen));
  if (!result) {
    emit_processing_failed(app, session_id, run.kind, result.error().message, "summary");
    track_summary_generated(app, run.kind, "manual", false);
    // The message is passed as an argument and not as the format string, so braces in a provider's
    // error text are not read as placeholders.
    return fail("{}", result.error().message);
  }
  std::string summary = vault::markdown::normalize_summary_markdown(result->output);
  if (auto r = vault::markdown::splice_meeting_section(db, session_id, "Summary", summary); !r) {
    Error e = std::move(r.error()).prefixed("Failed to write summary");
    // The event copies the message first, since the error is moved into the return value below.
    emit_processing_failed(app, session_id, run.kind, e.message(), "summary");
    track_summary_generated(app, run.kind, "manual", false);
    return fail(std::move(e));
  }
  // The label is written before the completed event, so a listener that rereads the meeting file
  // on completion can find text and label together.
  record_summary_variant(db, session_id, variant);
  emit_processing_completed(app, session_id, run.kind, "summary");
  track_summary_generated(app, run.kind, "manual", true);
  return summary;
}

// Works like the summary variant, but a blank variant also means "enhanced", no screen context is
// sent and no live summary is used. The caller gets the model's output as it came, not the
// extracted items.
Result<std::string> apply_action_items_variant(app::App& app, const db::MeetingDatabase& db,
                                               std::string_view session_id,
                                               const std::string& variant) {
  VariantRun run = VL_TRY(prepare_variant_run(db, session_id, [&](const auto& s) {
    return text::trim(variant).empty() || variant == "enhanced"
               ? resolve_template_override(
                     llm::ProcessingKind::of(llm::ProcessingKind::Type::action_items),
                     s.default_meeting_action_items_template_id)
               : llm::ProcessingKind::templated(variant);
  }));
  // The stage automatic processing planned for the action items, which this run fills again.
  const std::optional<std::string>& planned = run.settings.default_meeting_action_items_template_id;
  // The stage follows the planned template even when another variant runs: with " abc " in the
  // settings and variant "xyz", it is "template:abc". Without a planned template, the label of the
  // kind actually run is used. The events below must all carry this same stage to refer to the
  // same step.
  const std::string stage = planned && !text::trim(*planned).empty()
                                ? "template:" + std::string(text::trim(*planned))
                                : managers::processing_kind_label(run.kind);
  emit_processing_started(app, session_id, run.kind, stage);
  auto result = run_variant(app, db, session_id, run, std::nullopt);
  if (!result) {
    emit_processing_failed(app, session_id, run.kind, result.error().message, stage);
    return fail("{}", result.error().message);
  }
  auto items = vault::extract_action_items(result->output);
  auto body = vault::action_items_body(result->output);
  // An error here means that the data directory or the database failed. A folder file that could
  // not be written is only logged inside, and the run still completes.
  if (auto r = persist_action_items(db, session_id, items, body); !r) {
    Error e = std::move(r.error()).prefixed("Failed to write action items");
    emit_processing_failed(app, session_id, run.kind, e.message(), stage);
    return fail(std::move(e));
  }
  emit_processing_completed(app, session_id, run.kind, stage);
  // The output is a member of result and not a local variable itself, so without the explicit move
  // it would be copied.
  return std::move(result->output);
}

}  // namespace vellumio::processing
