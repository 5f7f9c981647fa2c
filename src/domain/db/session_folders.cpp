#include "db/session_folders.h"

#include <boost/pfr.hpp>
#include <cctype>
#include <system_error>

#include "db/renamed_folders.h"
#include "db/session_row.h"
#include "util/contained.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::db {

VELLUMIO_WIRE_NAMES_EVERY_MEMBER(FolderSessionEntry);
namespace fs = std::filesystem;
namespace {

// An id coming from the database or the front-end must stay inside the folder root.
bool folder_id_allowed(std::string_view id) {
  if (id.front() == '/' || id.front() == '\\') return false;  // rooted, UNC or device path
  if (id.size() >= 2 && std::isalpha(static_cast<unsigned char>(id[0])) && id[1] == ':') {
    return false;  // drive prefix: "C:\x" and the drive-relative "C:x"
  }
  if (id.find("..") != std::string_view::npos) return false;
  // "~" alone as a component is the home folder to every shell and many tools: a folder of
  // that name in the vault invites a command meant for it to reach the user's home instead.
  size_t start = 0;
  while (start <= id.size()) {
    size_t end = id.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = id.size();
    if (id.substr(start, end - start) == "~") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

Result<fs::path> folder_dir_for_id(const fs::path& user_data_root, std::string_view folder_id) {
  fs::path base = user_data_root / "vault" / "folders";
  if (folder_id.empty()) return base;
  if (!folder_id_allowed(folder_id)) return fail("invalid folder_id: {}", folder_id);
  fs::path rel;
  size_t start = 0;
  while (start <= folder_id.size()) {
    size_t end = folder_id.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = folder_id.size();
    if (end > start) rel /= folder_id.substr(start, end - start);
    start = end + 1;
  }
  // A link inside the folder tree that leads elsewhere must not take the program's reads and
  // writes with it. The folder root itself may be a link (another disk): the containment
  // follows it. Without a folder root nothing beneath it exists yet.
  if (auto within = Containment::open(base)) {
    // Only a way out is refused here; any other failure (a file where a folder should be) is
    // left to the caller's own use of the path, as before.
    if (auto ok = within->check_writable(base / rel);
        !ok && (ok.error().code() == std::errc::cross_device_link ||
                ok.error().code() == std::errc::too_many_symbolic_link_levels)) {
      log::warn("[db::session_folders] folder id {} refused: {}", text::debug_quoted(folder_id),
                ok.error().message());
      return fail("invalid folder_id: {}", folder_id);
    }
  }
  return base / rel;
}

Result<fs::path> folder_dir_for_id(std::string_view folder_id) {
  return folder_dir_for_id(VL_TRY(MeetingDatabase().user_data_dir()), folder_id);
}

Result<fs::path> resolve_session_folder(const MeetingDatabase& db, std::string_view session_id) {
  auto session = db.get_session(session_id);
  if (!session) return fail(std::move(session.error()).prefixed("DB error loading session"));
  if (!*session) return fail("session '{}' not found", session_id);
  if (!(*session)->folder_id) return fail("session '{}' has no folder_id", session_id);
  fs::path root = VL_TRY(db.user_data_dir());
  return folder_dir_for_id(root, *(*session)->folder_id);
}

std::shared_mutex& meeting_folder_moves() {
  static std::shared_mutex moves;
  return moves;
}

Result<std::optional<fs::path>> session_folder_dir(const MeetingDatabase& db,
                                                   const fs::path& user_data_root,
                                                   std::string_view session_id) {
  auto session = VL_TRY(db.get_session(session_id));
  if (!session || !session->folder_id) return std::optional<fs::path>();
  return std::optional(VL_TRY(folder_dir_for_id(user_data_root, *session->folder_id)));
}

std::optional<fs::path> find_meeting_file(const fs::path& folder) {
  for (std::string_view name : {kMeetingFileName, kLegacyMeetingFileName}) {
    fs::path p = folder / name;
    std::error_code ec;
    if (fs::exists(fs::status(p, ec))) return p;  // follows links
  }
  return std::nullopt;
}

Result<fs::path> meeting_file_path(const MeetingDatabase& db, std::string_view session_id) {
  fs::path folder = VL_TRY(resolve_session_folder(db, session_id));
  if (auto found = find_meeting_file(folder)) return *found;
  return folder / kMeetingFileName;
}

namespace {

// True when `rel` (with "/" or "\\" as separators) climbs above its base through "..".
bool climbs_out(std::string_view rel) {
  int depth = 0;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = rel.size();
    auto part = rel.substr(start, end - start);
    if (part == "..") {
      if (--depth < 0) return true;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

Result<std::filesystem::path> session_meeting_dir(const MeetingDatabase& db,
                                                  std::string_view session_id,
                                                  std::string_view stored_path) {
  auto data_dir = db.user_data_dir();
  if (!data_dir) return fail("Failed to resolve app data dir: {}", data_dir.error().message());
  auto folder = VL_TRY(resolve_session_folder(db, session_id));
  return stored_media_path(*data_dir, folder, stored_path);
}

Result<std::filesystem::path> stored_media_path(const std::filesystem::path& user_data_root,
                                                const std::filesystem::path& folder,
                                                std::string_view stored_path) {
  const bool has_separator = stored_path.find_first_of("/\\") != std::string_view::npos;
  std::filesystem::path stored{std::string(stored_path)};
  if (stored.is_absolute()) return stored;
  if (climbs_out(stored_path)) return fail("stored path leaves the data folder: {}", stored_path);
  if (!has_separator) return folder / stored;
  std::string generic(stored_path);
  for (char& c : generic)
    if (c == '\\') c = '/';
  return user_data_root / std::filesystem::path(generic);
}

bool stored_path_exists(const MeetingDatabase& db, std::string_view session_id,
                        std::string_view stored_path) {
  auto path = session_meeting_dir(db, session_id, stored_path);
  if (!path) return false;
  std::error_code ec;
  (void)std::filesystem::status(*path, ec);
  return !ec && std::filesystem::exists(*path, ec);
}

namespace {

// The statement texts as the front-end's lookups have always sent them.
constexpr std::string_view kFolderSessionsSql =
    "SELECT id, title, status, started_at, duration_seconds\n"
    "             FROM sessions\n"
    "             WHERE folder_id = ?1 AND deleted_at IS NULL\n"
    "             ORDER BY started_at DESC";
constexpr std::string_view kMeetingFolderSessionSql =
    "SELECT id FROM sessions WHERE folder_id = ?1 AND deleted_at IS NULL LIMIT 1";
constexpr std::string_view kSessionMeetingFolderSql =
    "SELECT folder_id FROM sessions WHERE id = ?1 AND deleted_at IS NULL LIMIT 1";

// The prefix test written with substr, never LIKE (which folds case and reads "_" and "%").
constexpr std::string_view kRenameFolderSql =
    "UPDATE sessions SET folder_id = ?1 WHERE folder_id = ?2";
constexpr std::string_view kRenameBelowSql =
    "UPDATE sessions SET folder_id = ?1 || '/' || substr(folder_id, length(?2) + 2) "
    "WHERE substr(folder_id, 1, length(?2) + 1) = ?2 || '/'";
constexpr std::string_view kDetachFolderSql =
    "UPDATE sessions SET folder_id = NULL WHERE folder_id = ?1";
constexpr std::string_view kDetachBelowSql =
    "UPDATE sessions SET folder_id = NULL WHERE substr(folder_id, 1, length(?1) + 1) = ?1 || '/'";

Result<FolderSessionEntry> read_folder_session(const Statement& st) {
  RowReader r(st);
  FolderSessionEntry e;
  e.id = VL_TRY(r.text("id"));
  e.title = VL_TRY(r.opt_text("title"));
  e.status = VL_TRY(r.text("status"));
  e.started_at = VL_TRY(r.text("started_at"));
  e.duration_seconds = VL_TRY(r.opt_real("duration_seconds"));
  return e;
}

// The first row's only column as text, or nothing when there is no row.
Result<std::optional<std::string>> first_text(const MeetingDatabase& db, std::string_view sql,
                                              std::string_view column, std::string_view param) {
  Connection conn = VL_TRY(db.get_connection());
  Statement st = VL_TRY(conn.prepare(sql));
  VL_TRY(st.bind(1, param));
  if (!VL_TRY(st.step())) return std::optional<std::string>();
  return std::optional(VL_TRY(RowReader(st).text(column)));
}

}  // namespace

Result<std::vector<FolderSessionEntry>> folder_sessions(const MeetingDatabase& db,
                                                        std::string_view folder_id) {
  Connection conn = VL_TRY(db.get_connection());
  Statement st = VL_TRY(conn.prepare(kFolderSessionsSql));
  VL_TRY(st.bind(1, folder_id));
  std::vector<FolderSessionEntry> out;
  while (VL_TRY(st.step())) {
    // A row that does not fit the record is skipped: one bad row must not hide the others.
    if (auto entry = read_folder_session(st)) out.push_back(std::move(*entry));
  }
  return out;
}

Result<std::optional<std::string>> meeting_folder_session(const MeetingDatabase& db,
                                                          std::string_view folder_id) {
  auto found = VL_TRY(first_text(db, kMeetingFolderSessionSql, "id", folder_id));
  if (found || folder_id.empty()) return found;
  // A folder renamed since the id was handed out: its session under the id it has now.
  auto root = db.user_data_dir();
  if (!root) return found;
  if (auto now = follow_renamed_meeting_folder(*root / "vault", folder_id);
      now && *now != folder_id)
    return first_text(db, kMeetingFolderSessionSql, "id", *now);
  return found;
}

Status rewrite_session_folder_ids(const MeetingDatabase& db, std::string_view old_id,
                                  std::string_view new_id) {
  Connection conn = VL_TRY(db.get_connection());
  Transaction tx = VL_TRY(Transaction::begin(conn, Transaction::Kind::kImmediate));
  VL_TRY(conn.execute(kRenameFolderSql, new_id, old_id));
  VL_TRY(conn.execute(kRenameBelowSql, new_id, old_id));
  return tx.commit();
}

Status detach_folder_sessions(const MeetingDatabase& db, std::string_view folder_id) {
  Connection conn = VL_TRY(db.get_connection());
  Transaction tx = VL_TRY(Transaction::begin(conn, Transaction::Kind::kImmediate));
  VL_TRY(conn.execute(kDetachFolderSql, folder_id));
  VL_TRY(conn.execute(kDetachBelowSql, folder_id));
  return tx.commit();
}

Result<std::optional<std::string>> session_meeting_folder(const MeetingDatabase& db,
                                                          std::string_view session_id) {
  return first_text(db, kSessionMeetingFolderSql, "folder_id", session_id);
}

}  // namespace vellumio::db
