/*
 * Shortens stored media paths to bare file names once the file is found in the session's own
 * folder. A query first picks the sessions that could change, then each is loaded, checked path by
 * path and updated with one statement. A path whose file is not found keeps its stored value and
 * is tried again at the next start.
 */
#include "migrations/meeting_asset_relativize.h"

#include <string>
#include <vector>

#include "db/session_folders.h"
#include "migrations/legacy_readers.h"
#include "migrations/scope.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::migrations {

namespace fs = std::filesystem;

std::optional<std::string> relativize_asset_path(std::string_view stored,
                                                 const fs::path& session_folder) {
  if (stored.empty()) return std::nullopt;
  // The last separator of either kind counts: "C:\rec\a.mp4" and "/rec/a.mp4" both give "a.mp4".
  size_t cut = stored.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? stored : stored.substr(cut + 1);
  // A path ending in a separator has an empty name, and "." or ".." would pass the existence test
  // below as folders, so these are refused first.
  if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name))
    return std::nullopt;
  if (name.size() == stored.size()) return std::nullopt;
  std::error_code ec;
  (void)fs::status(session_folder / fs::path(name), ec);
  // status also sets the error for a missing file. Only the name is looked up; the file at the old
  // path is not compared.
  if (ec) return std::nullopt;
  return std::string(name);
}

namespace {

// The live sessions with a media path holding a separator: a bare name is never rewritten, so
// only these can change. Runs at every start, where loading every session would cost time in
// proportion to the meetings kept.
Result<std::vector<std::string>> sessions_with_separated_paths(const db::MeetingDatabase& db) {
  db::Connection conn = VL_TRY(db.get_connection());
  // instr on a NULL path gives NULL, which never makes the condition true, so a session with four
  // NULL paths is left out.
  db::Statement st = VL_TRY(
      conn.prepare("SELECT id FROM sessions WHERE deleted_at IS NULL AND ("
                   " instr(video_path, '/') > 0 OR instr(video_path, '\\') > 0 OR"
                   " instr(audio_path, '/') > 0 OR instr(audio_path, '\\') > 0 OR"
                   " instr(mic_audio_path, '/') > 0 OR instr(mic_audio_path, '\\') > 0 OR"
                   " instr(system_audio_path, '/') > 0 OR instr(system_audio_path, '\\') > 0)"));
  // The ids are collected in full, so this statement and its connection are gone before the
  // updates begin.
  std::vector<std::string> ids;
  while (VL_TRY(st.step())) ids.push_back(st.column_text(0));
  return ids;
}

}  // namespace

Result<size_t> meeting_asset_relativize(const db::MeetingDatabase& db) {
  constexpr auto kTarget = VELLUMIO_MIGRATION_TARGET("meeting_asset_relativize");
  auto ids = VL_TRY(sessions_with_separated_paths(db));
  size_t count = 0;
  for (const std::string& id : ids) {
    auto session = db.get_session(id);
    if (!session) {
      log::warn(kTarget, "[asset-relativize] load {}: {}", id, session.error());
      continue;
    }
    if (!*session) continue;
    auto folder = db::resolve_session_folder(db, id);
    if (!folder) continue;
    const db::MeetingSession& s = **session;
    auto relative = [&](const std::optional<std::string>& stored) -> std::optional<std::string> {
      return stored ? relativize_asset_path(*stored, *folder) : std::nullopt;
    };
    auto video = relative(s.video_path);
    auto audio = relative(s.audio_path);
    auto mic = relative(s.mic_audio_path);
    auto system = relative(s.system_audio_path);
    // Without this exit, a session whose files lie elsewhere would get a new updated_at at every
    // start.
    if (!video && !audio && !mic && !system) continue;
    auto conn = db.get_connection();
    if (!conn) {
      log::warn(kTarget, "[asset-relativize] conn {}: {}", id, conn.error());
      continue;
    }
    // An empty optional is bound as NULL, and COALESCE then keeps the column's value. If only the
    // audio path was shortened, ?3 alone carries a name and the other three columns stay.
    auto updated = conn->execute(
        "UPDATE sessions SET\n"
        "         video_path = COALESCE(?2, video_path),\n"
        "         audio_path = COALESCE(?3, audio_path),\n"
        "         mic_audio_path = COALESCE(?4, mic_audio_path),\n"
        "         system_audio_path = COALESCE(?5, system_audio_path),\n"
        "         updated_at = datetime('now')\n"
        "       WHERE id = ?1",
        id, video, audio, mic, system);
    if (!updated) {
      log::warn(kTarget, "[asset-relativize] update {}: {}", id, updated.error());
      continue;
    }
    ++count;
  }
  return count;
}

}  // namespace vellumio::migrations
