#include "vault/anon_adopt_rows.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "db/connection.h"
#include "db/meeting_database.h"
#include "db/session_folders.h"
#include "util/log.h"

namespace vellumio::vault {
namespace fs = std::filesystem;
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::vault::anon_adopt"};

db::UserRootResolver root_at(fs::path root) {
  return [root = std::move(root)]() -> Result<fs::path> { return root; };
}

Result<db::MeetingDatabase> open_current(const fs::path& root) {
  auto opened = db::MeetingDatabase::init(root_at(root));
  if (!opened) {
    return fail(db::to_error(opened.error())
                    .prefixed("opening {}", (root / db::kMeetingsDbFileName).string()));
  }
  return std::move(*opened);
}

// Whether the anonymous database holds any session, read without writing: a scope that never
// stored one is left exactly as it is.
Result<bool> holds_sessions(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  auto conn = VL_TRY(with_prefix(db::Connection::open(path, db::OpenMode::kReadOnly), "opening {}",
                                 path.string()));
  auto table = VL_TRY(conn.prepare(
      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'sessions'"));
  if (!VL_TRY(with_prefix(table.step(), "reading {}", path.string())) || table.column_int64(0) == 0)
    return false;
  auto rows = VL_TRY(conn.prepare("SELECT EXISTS (SELECT 1 FROM sessions)"));
  return VL_TRY(rows.step()) && rows.column_int64(0) != 0;
}

// The anonymous rows to adopt: those without a folder, and those whose folder is no longer in
// the anonymous vault (the vault walk moved it). A folder still there (left behind on a name
// collision, or not reached by a walk that failed) keeps its row with it.
Result<std::vector<std::string>> rows_to_adopt(const db::MeetingDatabase& anon,
                                               const fs::path& anon_root) {
  db::Connection conn = VL_TRY(anon.get_connection());
  // Every meetings database is created with its own Knowledge Chat row: not the user's work.
  db::Statement st = VL_TRY(
      conn.prepare("SELECT id, folder_id FROM sessions WHERE id != '__knowledge__' ORDER BY id"));
  std::vector<std::string> ids;
  while (VL_TRY(st.step())) {
    std::string id = st.column_text(0);
    std::optional<std::string> folder;
    if (!st.is_null(1)) folder = st.column_text(1);
    if (folder && !folder->empty()) {
      auto dir = db::folder_dir_for_id(anon_root, *folder);
      if (!dir) continue;  // a refused id points nowhere this adoption may follow
      std::error_code ec;
      if (fs::symlink_status(*dir, ec).type() != fs::file_type::not_found) continue;
    }
    ids.push_back(std::move(id));
  }
  return ids;
}

// The columns of a table of the user's database, which start-up brought to this build's schema.
// Names go into statements, so only plain lower-case names are taken.
Result<std::vector<std::string>> columns_of(db::Connection& conn, std::string_view pragma) {
  db::Statement st = VL_TRY(conn.prepare(pragma));
  const int name = st.column_index("name");
  std::vector<std::string> out;
  while (VL_TRY(st.step())) {
    std::string column = st.column_text(name);
    for (char c : column) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
        return fail("unexpected column name '{}'", column);
    }
    out.push_back(std::move(column));
  }
  if (out.empty()) return fail("no columns in {}", pragma);
  return out;
}

// The statements of one adoption, built once from the schema's own column names.
struct Statements {
  std::string copy_session;
  std::string copy_artifacts;
  std::string same_row;
};

Result<Statements> statements(db::Connection& conn) {
  // Only the columns both databases have: the start-up drops legacy columns from the database
  // it opens, so an anonymous database can lack a column that a user's database just made
  // still has (which then takes its default).
  auto shared = [&](std::string_view table) -> Result<std::vector<std::string>> {
    auto mine = VL_TRY(columns_of(conn, fmt::format("PRAGMA main.table_info({})", table)));
    const auto theirs = VL_TRY(columns_of(conn, fmt::format("PRAGMA anon.table_info({})", table)));
    std::erase_if(mine, [&](const std::string& c) {
      return std::find(theirs.begin(), theirs.end(), c) == theirs.end();
    });
    return mine;
  };
  const auto sessions = VL_TRY(shared("sessions"));
  const auto artifacts = VL_TRY(shared("session_artifacts"));
  Statements s;
  const std::string session_list = fmt::format("{}", fmt::join(sessions, ", "));
  s.copy_session = fmt::format(
      "INSERT INTO main.sessions ({0}) SELECT {0} FROM anon.sessions WHERE id = ?1", session_list);
  const std::string artifact_list = fmt::format("{}", fmt::join(artifacts, ", "));
  s.copy_artifacts = fmt::format(
      "INSERT OR IGNORE INTO main.session_artifacts ({0}) SELECT {0} FROM anon.session_artifacts "
      "WHERE session_id = ?1",
      artifact_list);
  // The anonymous row as the copy would write it (paths into the user's scope, ?2 -> ?3).
  std::vector<std::string> equal;
  for (const std::string& c : sessions) {
    if (c == "created_at" || c == "updated_at") continue;
    if (c == "metadata") {
      equal.push_back("m.metadata IS replace(a.metadata, ?2, ?3)");
    } else if (c == "audio_path" || c == "mic_audio_path" || c == "system_audio_path" ||
               c == "video_path" || c == "file_path") {
      equal.push_back(
          fmt::format("m.{0} IS (CASE WHEN substr(a.{0}, 1, length(?2)) = ?2 THEN ?3 "
                      "|| substr(a.{0}, length(?2) + 1) ELSE a.{0} END)",
                      c));
    } else {
      equal.push_back(fmt::format("m.{0} IS a.{0}", c));
    }
  }
  s.same_row = fmt::format(
      "SELECT EXISTS (SELECT 1 FROM main.sessions m JOIN anon.sessions a ON a.id = m.id WHERE "
      "m.id = ?1 AND {})",
      fmt::join(equal, " AND "));
  return s;
}

// Stored absolute paths (older rows, and paths inside the metadata) that lead into the
// anonymous scope lead into the user's after the move. Relative paths need nothing.
constexpr std::string_view kRewritePaths =
    "UPDATE main.sessions SET "
    "audio_path = CASE WHEN substr(audio_path, 1, length(?1)) = ?1 "
    "THEN ?2 || substr(audio_path, length(?1) + 1) ELSE audio_path END, "
    "mic_audio_path = CASE WHEN substr(mic_audio_path, 1, length(?1)) = ?1 "
    "THEN ?2 || substr(mic_audio_path, length(?1) + 1) ELSE mic_audio_path END, "
    "system_audio_path = CASE WHEN substr(system_audio_path, 1, length(?1)) = ?1 "
    "THEN ?2 || substr(system_audio_path, length(?1) + 1) ELSE system_audio_path END, "
    "video_path = CASE WHEN substr(video_path, 1, length(?1)) = ?1 "
    "THEN ?2 || substr(video_path, length(?1) + 1) ELSE video_path END, "
    "file_path = CASE WHEN substr(file_path, 1, length(?1)) = ?1 "
    "THEN ?2 || substr(file_path, length(?1) + 1) ELSE file_path END, "
    "metadata = replace(metadata, ?1, ?2) "
    "WHERE id = ?3";

Result<bool> query_flag(db::Connection& conn, std::string_view sql, std::string_view id) {
  db::Statement st = VL_TRY(conn.prepare(sql));
  VL_TRY(st.bind(1, id));
  return VL_TRY(st.step()) && st.column_int64(0) != 0;
}

}  // namespace

Result<RowAdoptCounts> adopt_anonymous_sessions(const fs::path& anon_root,
                                                const fs::path& user_root,
                                                std::string_view user_slug) {
  const fs::path anon_path = anon_root / db::kMeetingsDbFileName;
  RowAdoptCounts counts;
  if (!VL_TRY(holds_sessions(anon_path))) return counts;

  const db::MeetingDatabase anon = VL_TRY(open_current(anon_root));
  const std::vector<std::string> ids = VL_TRY(rows_to_adopt(anon, anon_root));
  if (ids.empty()) return counts;
  const db::MeetingDatabase user = VL_TRY(open_current(user_root));

  auto adopt = [&]() -> Status {
    db::Connection conn = VL_TRY(user.get_connection());
    VL_TRY(conn.execute("ATTACH DATABASE ?1 AS anon", anon_path.string()));
    const Statements sql = VL_TRY(statements(conn));
    const std::string from = anon_root.string() + "/";
    const std::string to = user_root.string() + "/";

    // One transaction over both files: the copy and the removal commit together or not at all.
    auto tx = VL_TRY(db::Transaction::begin(conn, db::Transaction::Kind::kImmediate));
    for (const std::string& id : ids) {
      if (VL_TRY(
              query_flag(conn, "SELECT EXISTS (SELECT 1 FROM main.sessions WHERE id = ?1)", id))) {
        db::Statement same = VL_TRY(conn.prepare(sql.same_row));
        VL_TRY(same.bind_all(id, from, to));
        if (!VL_TRY(same.step()) || same.column_int64(0) == 0) {
          ++counts.conflicts;
          log::warn(kTarget,
                    "[adopt] session {} already exists in '{}'; keeping the user's row and leaving "
                    "the anon row in {}",
                    id, user_slug, anon_path.string());
          continue;
        }
      } else {
        VL_TRY(conn.execute(sql.copy_session, id));
        if (conn.changes() == 0) continue;
        VL_TRY(conn.execute(kRewritePaths, from, to, id));
        VL_TRY(conn.execute(sql.copy_artifacts, id));
        ++counts.adopted;
      }
      VL_TRY(conn.execute("DELETE FROM anon.session_artifacts WHERE session_id = ?1", id));
      VL_TRY(conn.execute("DELETE FROM anon.sessions WHERE id = ?1", id));
    }
    VL_TRY(tx.commit());
    return {};
  };
  if (auto done = adopt(); !done) {
    return fail(
        std::move(done.error())
            .prefixed("adopting sessions into {}", (user_root / db::kMeetingsDbFileName).string()));
  }
  return counts;
}

}  // namespace vellumio::vault
