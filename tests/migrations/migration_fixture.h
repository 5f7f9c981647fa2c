// A meetings database and a user scope in a temporary folder, for the data migrations: sessions
// with meeting folders, legacy tables made after the database is opened (the schema steps drop
// them, as on every database this build has opened), and the files the migrations read.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "db/db_fixture.h"
#include "db/meeting_database.h"
#include "migrations/scope.h"
#include "support/temp_dir.h"

namespace vellumio::migrations::testing {

class MigrationTest : public db::testing::DbTest {
 protected:
  void SetUp() override { db_.emplace(init_db()); }

  ScopeResolver scope() const {
    return [p = root()]() -> Result<std::filesystem::path> { return p; };
  }
  static ScopeResolver broken_scope() {
    return []() -> Result<std::filesystem::path> { return fail("no home"); };
  }
  std::filesystem::path vault() const { return root() / "vault"; }
  std::filesystem::path cache() const { return root() / "cache"; }
  std::filesystem::path folder(const std::string& id) const { return vault() / "folders" / id; }

  // A completed meeting in `folder_id` (none: no folder), its folder made when given.
  db::MeetingSession add_session(const std::string& id,
                                 std::optional<std::string> folder_id = std::nullopt,
                                 std::optional<std::string> metadata = std::nullopt) {
    db::MeetingSession s;
    s.id = id;
    s.title = "Meeting " + id;
    s.status = "completed";
    s.started_at = "2026-01-05T10:00:00+00:00";
    s.created_at = s.updated_at = "2026-01-05T10:00:00+00:00";
    s.folder_id = folder_id;
    s.metadata = std::move(metadata);
    EXPECT_TRUE(db_->insert_session(s)) << id;
    if (folder_id && !folder_id->contains(".."))
      std::filesystem::create_directories(folder(*folder_id));
    return s;
  }

  // Runs constant SQL on a connection of its own.
  void sql(std::string_view text) {
    auto conn = connect();
    auto done = conn.execute_batch(text);
    ASSERT_TRUE(done) << done.error().full_message() << "\n" << text;
  }

  const db::MeetingDatabase& database() const { return *db_; }

  std::optional<db::MeetingDatabase> db_;
};

// The database's own knowledge-chat row: an active session without a folder, which every walk
// over the active sessions meets and counts.
inline constexpr size_t kOwnRows = 1;

}  // namespace vellumio::migrations::testing
