#include "migrations/meeting_asset_relativize.h"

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
  size_t cut = stored.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? stored : stored.substr(cut + 1);
  if (name.empty() || name == "." || name == ".." || !text::is_valid_utf8(name))
    return std::nullopt;
  if (name.size() == stored.size()) return std::nullopt;
  std::error_code ec;
  (void)fs::status(session_folder / fs::path(name), ec);
  if (ec) return std::nullopt;
  return std::string(name);
}

Result<size_t> meeting_asset_relativize(const db::MeetingDatabase& db) {
  constexpr auto kTarget = VELLUMIO_MIGRATION_TARGET("meeting_asset_relativize");
  auto ids = VL_TRY(list_active_session_ids(db));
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
    if (!video && !audio && !mic && !system) continue;
    auto conn = db.get_connection();
    if (!conn) {
      log::warn(kTarget, "[asset-relativize] conn {}: {}", id, conn.error());
      continue;
    }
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
