// A user data root in a temporary folder, and meetings databases built at chosen schema
// versions by this program's own steps.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db/connection.h"
#include "db/meeting_database.h"
#include "db/schema.h"
#include "support/temp_dir.h"

namespace vellumio::db::testing {

class DbTest : public ::testing::Test {
 protected:
  std::filesystem::path root() const { return tmp_.path() / "user"; }
  std::filesystem::path db_file() const { return root() / "meetings.db"; }
  UserRootResolver resolver() const {
    return [p = root()]() -> Result<std::filesystem::path> { return p; };
  }

  // A raw connection to the file, foreign keys on as the program's connections have them.
  Connection connect() const {
    std::filesystem::create_directories(root());
    auto conn = Connection::open(db_file());
    EXPECT_TRUE(conn) << conn.error().full_message();
    EXPECT_TRUE(conn->set_foreign_keys(true));
    return std::move(*conn);
  }

  // The file at `version`, made by steps 1..version.
  Connection make_at_version(uint32_t version) const {
    Connection conn = connect();
    auto r = apply_schema_steps(conn, schema_steps(), version);
    EXPECT_TRUE(r) << r.error().full_message();
    EXPECT_TRUE(conn.set_foreign_keys(true));
    return conn;
  }

  // A handle over the file after a successful init.
  MeetingDatabase init_db() const {
    auto db = MeetingDatabase::init(resolver());
    EXPECT_TRUE(db) << to_error(db.error()).message();
    return db ? *db : MeetingDatabase(resolver());
  }

  vellumio::testing::TempDir tmp_;
};

// Runs one query and returns its first column of the first row as text ("" when no row).
inline std::string query_text(Connection& conn, std::string_view sql) {
  auto st = conn.prepare(sql);
  EXPECT_TRUE(st) << st.error().full_message();
  if (!st) return "";
  auto row = st->step();
  EXPECT_TRUE(row) << row.error().full_message();
  return row && *row ? st->column_text(0) : "";
}

inline void exec(Connection& conn, std::string_view sql) {
  auto r = conn.execute_batch(sql);
  ASSERT_TRUE(r) << r.error().full_message() << "\n" << sql;
}

}  // namespace vellumio::db::testing
