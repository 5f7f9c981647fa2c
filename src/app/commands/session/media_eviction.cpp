// The preview and the eviction of one session's media, as the front-end's eviction dialog asks
// for them: thin steps around vault/media/eviction.h, which owns the candidates, the upload gate,
// the deletions and the eviction mark.
#include <filesystem>
#include <string>
#include <utility>

#include "commands/session/session_commands.h"
#include "db/session_folders.h"
#include "settings/store.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::commands::session {
namespace fs = std::filesystem;
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::commands::session"};

Result<db::MeetingSession> load_session(const db::MeetingDatabase& db, std::string_view id) {
  auto row = db.get_session(id);
  if (!row) return fail(std::move(row.error()).prefixed("Failed to load session"));
  if (!*row) return fail("Session '{}' not found", id);
  return std::move(**row);
}

// The cache folder of the database's user scope, where the sync queue lies.
Result<fs::path> cache_root(const db::MeetingDatabase& db) {
  return VL_TRY(db.user_data_dir()) / "cache";
}

// The upload gate of the database's user scope, with sync as the settings have it now.
Result<vault::UploadGate> upload_gate(const db::MeetingDatabase& db) {
  return vault::read_upload_gate(VL_TRY(cache_root(db)), settings::get_settings().sync_enabled);
}

// ["a.wav", "stems\\x.wav"]: each name quoted as log lines quote texts.
std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (const std::string& name : names) {
    if (out.size() > 1) out += ", ";
    out += text::debug_quoted(name);
  }
  return out + "]";
}

}  // namespace

Result<vault::EvictReport> get_eviction_preview(const db::MeetingDatabase& db,
                                                std::string_view session_id,
                                                vault::MediaScope scope) {
  const fs::path folder = VL_TRY(db::resolve_session_folder(db, session_id));
  const vault::UploadGate gate = VL_TRY(upload_gate(db));
  const db::MeetingSession session = VL_TRY(load_session(db, session_id));
  const vault::MediaPathSet referenced = vault::referenced_media_paths(db, session);
  return vault::eviction_candidates(folder, session_id, gate, scope, referenced);
}

Result<vault::EvictReport> evict_session_media(const db::MeetingDatabase& db,
                                               const ActiveRecordingLookup& active_recording,
                                               std::string_view session_id, bool override_sync,
                                               vault::MediaScope scope, const Clock& clock) {
  auto active = active_recording();
  if (!active) {
    return fail(
        std::move(active.error()).prefixed("Cannot verify recording state, refusing eviction"));
  }
  if (*active && **active == session_id) {
    return fail("Cannot evict media while this session is actively recording");
  }

  const db::MeetingSession session = VL_TRY(load_session(db, session_id));
  // A session still being finalised or processed reads and rewrites its media (the stems, the
  // mix) after the recording stopped: deleting them then loses the meeting, override or not.
  if (db::is_unfinished_status(session.status)) {
    return fail("Cannot evict media while this session is unfinished (status '{}')",
                session.status);
  }
  const fs::path folder = VL_TRY(db::resolve_session_folder(db, session_id));
  const vault::UploadGate gate = VL_TRY(upload_gate(db));
  const vault::MediaPathSet referenced = vault::referenced_media_paths(db, session);

  vault::EvictReport found =
      VL_TRY(vault::eviction_candidates(folder, session_id, gate, scope, referenced));
  std::vector<std::string> candidates = std::move(found.files);
  if (override_sync) {
    candidates.insert(candidates.end(), found.sync_blocked.begin(), found.sync_blocked.end());
  }
  log::info(kTarget,
            "[evict_session_media] session_id={} kind={} override_sync={} scope={} "
            "candidate_files={}",
            session_id, db::display_name(session.kind), override_sync, vault::display_name(scope),
            quoted_list(candidates));

  const vault::EvictionContext context{session.kind, std::string(session_id), folder, &db, &clock};
  return vault::evict_session_media_files(folder, session_id, gate, override_sync, scope,
                                          referenced, context);
}

}  // namespace vellumio::commands::session
