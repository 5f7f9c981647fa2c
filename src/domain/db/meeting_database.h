// The meetings database "meetings.db" in the signed-in user's data root: where it lies, how
// every operation connects to it, how start-up creates it and brings it to the current schema,
// and the session and key-value operations on it.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/connection.h"
#include "db/session.h"
#include "util/error.h"

namespace vellumio::db {

inline constexpr std::string_view kMeetingsDbFileName = "meetings.db";

// The copy of "meetings.db" as an older version left it, kept beside it before the schema
// steps retire the tables the start-up data migrations carry into the vault and the cache
// (the folders, the sync records and the share links): those migrations run after the
// upgrade and read the retired tables from here. Made once, by the first upgrade of a file at
// kLastLegacyTablesVersion or older; kept afterwards as the person's copy of their old data.
inline constexpr std::string_view kPreUpgradeCopyFileName = "meetings.pre-upgrade.db";
// The last schema version whose file may still hold a table those migrations read: step 38
// drops the sync and share tables (step 36 has dropped `folders`).
inline constexpr uint32_t kLastLegacyTablesVersion = 37;

// Resolves the current user's data root. Production uses portable::user_scope_dir; tests hand
// in their own folder.
using UserRootResolver = std::function<Result<std::filesystem::path>()>;

// Refusal of a database written by a newer build. Told apart from every other failure of
// MeetingDatabase::init by its type: start-up stops with its own text.
struct DatabaseTooNew {
  std::filesystem::path db_path;
  uint32_t db_version = 0;
  uint32_t app_version = 0;

  // "Your Vellumio data was created by a newer version of the app (database version 47; ..."
  std::string message() const;
  // DatabaseTooNew { db_path: "...", db_version: 47, app_version: 46 }
  std::string debug_string() const;
};

// What MeetingDatabase::init fails with.
using InitError = std::variant<DatabaseTooNew, Error>;
// Either alternative as a plain Error (the refusal keeps its display text).
Error to_error(const InitError& e);

// "<user data root>/meetings.db", creating the root folder when missing (a failure to create
// it is left to fail the open). Fails with "Failed to resolve app data dir: <cause>" when the
// root cannot be resolved, rather than falling back to the working folder.
Result<std::filesystem::path> meetings_db_path(const UserRootResolver& root);

// The managed-state handle. Holds only the way to the user data root, resolved anew on every
// use, so that after a sign-in the same handle reaches the new user's file; it holds no
// connection, so it is cheap to copy and safe to share between threads.
class MeetingDatabase {
 public:
  // Opens the database, refuses a newer one without writing to it (DatabaseTooNew), brings an
  // older one to kSchemaVersion in one transaction and checks that `sessions` has the columns
  // this build reads. Blocks until done.
  static std::expected<MeetingDatabase, InitError> init(UserRootResolver root = {});

  // A handle over `root` without opening anything (for callers that know the file is current).
  explicit MeetingDatabase(UserRootResolver root = {});

  Result<std::filesystem::path> user_data_dir() const;
  Result<std::filesystem::path> db_path() const { return meetings_db_path(root_); }

  // A fresh connection with foreign keys on, owned by the caller for one operation.
  Result<Connection> get_connection() const;

  // A read-only connection to the copy kept before the upgrade (kPreUpgradeCopyFileName), or
  // nothing when there is none.
  Result<std::optional<Connection>> pre_upgrade_connection() const;

  // Session rows. Every operation opens its own connection and runs one statement.
  Status insert_session(const MeetingSession& session) const;
  // The row of `id` that is not soft-deleted (and, with `kind`, of that kind).
  Result<std::optional<MeetingSession>> get_session(
      std::string_view id, std::optional<SessionKind> kind = std::nullopt) const;
  // Removes the row of `id` (soft-deleted or not); no such row is no error. The id is bound as
  // a parameter, never spliced into the statement.
  Status delete_session(std::string_view id) const;
  // Live sessions that are neither dictations nor recording notes, newest `started_at` first,
  // at most `limit` (100 when absent; negative means no limit).
  Result<std::vector<MeetingSession>> list_meeting_sessions(
      std::optional<int64_t> limit = std::nullopt) const;

  // The key-value settings table.
  Result<std::optional<std::string>> get_setting(std::string_view key) const;
  Status set_setting(std::string_view key, std::string_view value) const;

 private:
  UserRootResolver root_;
};

}  // namespace vellumio::db
