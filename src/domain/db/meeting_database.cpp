#include "db/meeting_database.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "db/schema.h"
#include "portable/portable.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::db {
namespace fs = std::filesystem;
namespace {

// The columns of `sessions` that this build reads by name; a file that claims the current
// version but lacks one was changed by hand or by a build that numbered its steps differently.
constexpr std::array<std::string_view, 10> kRequiredSessionColumns = {
    "id",        "kind",      "title",      "started_at", "status",
    "folder_id", "file_path", "deleted_at", "created_at", "updated_at"};

// Reads the schema version through a read-only connection, so that a file from a newer build
// can be refused before anything opens it for writing. Nothing when it cannot be read that way
// (no file yet, a journal to recover): the read-write path then reads and reports it.
std::optional<uint32_t> probe_version(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  auto conn = Connection::open(path, OpenMode::kReadOnly);
  if (!conn) return std::nullopt;
  auto v = conn->user_version();
  return v ? std::optional(*v) : std::nullopt;
}

DatabaseTooNew too_new(const fs::path& path, uint32_t version) {
  return DatabaseTooNew{path, version, kSchemaVersion};
}

Status check_drift(Connection& conn, const fs::path& path) {
  Statement st = VL_TRY(conn.prepare("PRAGMA table_info(sessions)"));
  int name_col = st.column_index("name");
  std::vector<std::string> present;
  while (VL_TRY(st.step())) present.push_back(st.column_text(name_col));
  std::vector<std::string> missing;
  for (std::string_view col : kRequiredSessionColumns) {
    if (std::find(present.begin(), present.end(), col) == present.end()) {
      missing.push_back(text::debug_quoted(col));
    }
  }
  if (missing.empty()) return {};
  return fail(
      "schema drift: {} is missing column(s) [{}] on table '{}'. Migrations appear to have run "
      "but the DB is still out of date. Either the binary predates the migration that adds "
      "these columns, or the DB was manually modified.",
      text::debug_quoted(path.string()), fmt::join(missing, ", "), "sessions");
}

// Before a file that still holds the tables the data migrations read is upgraded past them:
// its copy, made whole under a temporary name and then renamed, so that a crash or a full disk
// leaves either no copy (made again next start, the upgrade not having run) or a whole one.
// A copy an earlier start made is kept. VACUUM INTO writes a consistent copy of the file as
// the open connection sees it.
Status keep_pre_upgrade_copy(Connection& conn, const fs::path& db_file, uint32_t version) {
  if (version == 0 || version > kLastLegacyTablesVersion) return {};
  const fs::path copy = db_file.parent_path() / kPreUpgradeCopyFileName;
  std::error_code ec;
  (void)fs::symlink_status(copy, ec);
  if (!ec) return {};
  fs::path partial = copy;
  partial += ".partial";
  fs::remove(partial, ec);
  std::string quoted = partial.string();
  for (size_t at = quoted.find('\''); at != std::string::npos; at = quoted.find('\'', at + 2))
    quoted.insert(at, 1, '\'');
  auto done = conn.execute_batch("VACUUM INTO '" + quoted + "'");
  if (done) {
    fs::rename(partial, copy, ec);
    if (!ec) {
      log::info("Kept the meetings database as it was before its upgrade (version {}) in {}",
                version, text::debug_quoted(copy.string()));
      return {};
    }
  }
  fs::remove(partial, ec);
  const std::string cause = done ? os_error(ec).message() : done.error().message();
  return fail(
      "the meetings database must be copied to {} before it is upgraded, and the copy could not "
      "be written ({}). Nothing was changed: free some disk space there, then start Vellumio "
      "again",
      copy.string(), cause);
}

}  // namespace

std::string DatabaseTooNew::message() const {
  return fmt::format(
      "Your Vellumio data was created by a newer version of the app (database version {}; this "
      "build supports {}). Please update Vellumio to the latest version to continue.\n\nYour "
      "data is safe and has not been modified.\n\nDatabase: {}",
      db_version, app_version, db_path.string());
}

std::string DatabaseTooNew::debug_string() const {
  return fmt::format("DatabaseTooNew {{ db_path: {}, db_version: {}, app_version: {} }}",
                     text::debug_quoted(db_path.string()), db_version, app_version);
}

Error to_error(const InitError& e) {
  if (const auto* t = std::get_if<DatabaseTooNew>(&e)) return Error(t->message());
  return std::get<Error>(e);
}

Result<fs::path> meetings_db_path(const UserRootResolver& root) {
  auto dir = root ? root() : portable::user_scope_dir();
  if (!dir) return fail(std::move(dir.error()).prefixed(portable::kAppDataError));
  std::error_code ec;
  fs::create_directories(*dir, ec);  // a failure here surfaces when the file is opened
  return *dir / kMeetingsDbFileName;
}

MeetingDatabase::MeetingDatabase(UserRootResolver root) : root_(std::move(root)) {}

Result<fs::path> MeetingDatabase::user_data_dir() const {
  auto dir = root_ ? root_() : portable::user_scope_dir();
  if (!dir) return fail(std::move(dir.error()).prefixed(portable::kAppDataError));
  return dir;
}

Result<Connection> MeetingDatabase::get_connection() const {
  fs::path path = VL_TRY(db_path());
  Connection conn = VL_TRY(Connection::open(path));
  VL_TRY(conn.set_foreign_keys(true));
  return conn;
}

Result<std::optional<Connection>> MeetingDatabase::pre_upgrade_connection() const {
  const fs::path copy = VL_TRY(db_path()).parent_path() / kPreUpgradeCopyFileName;
  std::error_code ec;
  if (!fs::is_regular_file(copy, ec)) return std::optional<Connection>{};
  return std::optional<Connection>(VL_TRY(Connection::open(copy, OpenMode::kReadOnly)));
}

std::expected<MeetingDatabase, InitError> MeetingDatabase::init(UserRootResolver root) {
  using Unexpected = std::unexpected<InitError>;
  MeetingDatabase db(std::move(root));
  auto path = db.db_path();
  if (!path) return Unexpected(std::move(path.error()));
  log::info("Initializing meetings database at {}", text::debug_quoted(path->string()));

  if (auto v = probe_version(*path); v && *v > kSchemaVersion) {
    return Unexpected(too_new(*path, *v));
  }

  auto run = [&]() -> std::expected<void, InitError> {
    auto conn = Connection::open(*path);
    if (!conn) return Unexpected(std::move(conn.error()));
    // Off for the whole run: the rebuild of `sessions` drops the old table, which with
    // enforcement on would delete every session_artifacts row through its cascade.
    if (auto r = conn->set_foreign_keys(false); !r) return Unexpected(std::move(r.error()));
    auto before = conn->user_version();
    if (!before) return Unexpected(std::move(before.error()));
    if (*before > kSchemaVersion) return Unexpected(too_new(*path, *before));
    if (*before < kSchemaVersion) {
      if (auto kept = keep_pre_upgrade_copy(*conn, *path, *before); !kept)
        return Unexpected(std::move(kept.error()));
      auto found = apply_schema_steps(*conn, schema_steps(), kSchemaVersion);
      if (!found) return Unexpected(std::move(found.error()));
      // Another build may have moved the file on while this one waited for the lock.
      if (*found > kSchemaVersion) return Unexpected(too_new(*path, *found));
      *before = *found;
    }
    auto after = conn->user_version();
    if (!after) return Unexpected(std::move(after.error()));
    if (auto r = conn->set_foreign_keys(true); !r) return Unexpected(std::move(r.error()));
    if (*after > *before) {
      log::info("Meetings database migrated from version {} to {}", *before, *after);
    } else {
      log::debug("Meetings database already at latest version {}", *after);
    }
    if (auto r = check_drift(*conn, *path); !r) return Unexpected(std::move(r.error()));
    return {};
  };
  if (auto r = run(); !r) return Unexpected(std::move(r.error()));
  return db;
}

}  // namespace vellumio::db
