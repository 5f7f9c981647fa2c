#include <fmt/format.h>

#include <limits>

#include "commands/session/session_commands.h"
#include "db/session_folders.h"
#include "db/session_row.h"
#include "db/session_updates.h"
#include "processing/processing.h"
#include "util/log.h"
#include "util/text.h"
#include "vault/folders/folder_kind.h"
#include "vault/folders/folders.h"
#include "vault/markdown/meeting_file.h"

namespace vellumio::commands::session {
namespace fs = std::filesystem;
namespace {
constexpr log::Target kTarget{"vellumio_app_lib::commands::session"};

// True when the folder id resolves, in the database's user scope, to a meeting folder.
bool is_meeting_folder(const db::MeetingDatabase& db, std::string_view folder_id) {
  auto root = db.user_data_dir();
  if (!root) return false;
  auto dir = db::folder_dir_for_id(*root, folder_id);
  return dir && vault::is_meeting_dir(*dir);
}

}  // namespace

Result<std::vector<db::MeetingSession>> list_sessions(const db::MeetingDatabase& db,
                                                      std::optional<db::SessionKind> kind,
                                                      std::optional<uint64_t> limit) {
  auto run = [&]() -> Result<std::vector<db::MeetingSession>> {
    db::Connection conn = VL_TRY(db.get_connection());
    static const std::string sql = fmt::format(
        "SELECT\n{}\nFROM sessions\nWHERE deleted_at IS NULL\nAND (?1 IS NULL OR kind = ?1)\n"
        "ORDER BY started_at DESC\nLIMIT ?2",
        db::kSessionColumns);
    db::Statement st = VL_TRY(conn.prepare(sql));
    std::optional<std::string_view> word;
    if (kind) word = db::to_word(*kind);
    // No upper bound; a limit beyond what SQLite counts is as good as none.
    const uint64_t n = limit.value_or(kDefaultSessionListLimit);
    const auto bound = static_cast<int64_t>(
        std::min<uint64_t>(n, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
    VL_TRY(st.bind_all(word, bound));
    std::vector<db::MeetingSession> out;
    while (VL_TRY(st.step())) out.push_back(VL_TRY(db::read_session(st)));
    return out;
  };
  return with_prefix(run(), "Failed to fetch sessions");
}

Result<std::optional<db::MeetingSession>> rename_session(const db::MeetingDatabase& db,
                                                         std::string_view session_id,
                                                         std::string_view title) {
  const std::string trimmed(text::trim(title));
  if (trimmed.empty()) return fail("Title cannot be empty");

  auto loaded = db.get_session(session_id);
  if (!loaded) return fail(std::move(loaded.error()).prefixed("Failed to load session"));
  if (!*loaded) return fail("Session '{}' not found", session_id);
  const db::MeetingSession& session = **loaded;
  // A failed meeting is finished too: nothing records or processes it any more.
  if (session.status != "completed" && session.status != "failed") {
    return fail(
        "Cannot rename this meeting while it is still being recorded or processed (current "
        "status: {})",
        session.status);
  }

  // The title is the person's from here on: a processing run still going (the page unlocks the
  // title once the transcript is done) or any later one keeps it instead of its model's.
  if (auto marked = db::mark_title_set_by_user(db, session_id); !marked) {
    return fail(std::move(marked.error()).prefixed("Failed to update session title cache"));
  }

  // The meeting file, when there is one, and the row, under the lock every writer of the file
  // holds: a rewrite of the file from the row lands before both or after both.
  std::optional<vault::markdown::FileLock::Guard> guard;
  if (auto path = db::meeting_file_path(db, session_id); path) {
    std::error_code ec;
    if (fs::exists(*path, ec)) {
      guard.emplace(vault::markdown::FileLock::acquire(fs::path(std::string(session_id))));
      auto rewritten = vault::markdown::update_meeting_frontmatter(
          *path, [&](vault::markdown::Frontmatter& fm) { fm.title = trimmed; });
      if (!rewritten) log::error(kTarget, "Failed to update .md with title: {}", rewritten.error());
    }
  }

  auto updated = processing::update_session_title(db, session_id, trimmed);
  guard.reset();
  if (!updated) {
    return fail(std::move(updated.error()).prefixed("Failed to update session title cache"));
  }

  if (*updated && session.folder_id && is_meeting_folder(db, *session.folder_id)) {
    // The folder rename rewrites the meeting file too (its title, folder ids): under the same
    // lock as every other writer of it, or a body saved meanwhile could be lost.
    auto guard = vault::markdown::FileLock::acquire(fs::path(std::string(session_id)));
    auto moved = vault::rename_meeting_folder(db, *session.folder_id, trimmed);
    if (!moved) {
      log::warn(kTarget, "Failed to rename meeting folder: {}", moved.error());
    } else if (auto after = db.get_session(session_id); after && *after) {
      // The move gave the row a new folder id: answer with it, not the one it had before.
      return std::move(*after);
    }
  }
  return std::move(*updated);
}

}  // namespace vellumio::commands::session
