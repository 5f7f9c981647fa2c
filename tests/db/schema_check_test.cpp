/*
 * Covers two things over meetings databases in a temporary folder: the text report of
 * check_meetings_db_schema, and the inserting and deleting of live-summary artifact rows. The
 * report tests put the file into a given state, then compare the text, which must come back even
 * when the file cannot be read or opened. The artifact tests write through a MeetingDatabase
 * handle and read the rows back over a separate connection.
 */
#include "db/schema_check.h"

#include <gtest/gtest.h>

#include "db/db_fixture.h"
#include "db/session_artifacts.h"
#include "support/temp_dir.h"

namespace vellumio::db {
namespace {
namespace fs = std::filesystem;
using testing::DbTest;

class SchemaCheckTest : public DbTest {
 protected:
  // The version is passed as text and the path comes from the fixture, so this matches a report on
  // db_file() and no other file.
  std::string header(std::string_view version) const {
    return fmt::format("db = {} (user_version={})\n", db_file().string(), version);
  }
};

TEST_F(SchemaCheckTest, FreshDatabaseHasRetiredBothTables) {
  MeetingDatabase db = init_db();
  // A missing table shows as an empty column list, not as an error. The 46 is the user_version
  // that init leaves behind, so a schema step that raises it has to change this line too.
  EXPECT_EQ(check_meetings_db_schema(db), header("46") + "  notes cols: \n  folders cols: \n");
}

TEST_F(SchemaCheckTest, ColumnsInDeclarationOrderAndAMissingTable) {
  struct Case {
    const char* name;
    const char* sql;
    const char* lines;
  };
  // The second case declares name before id, so a report that sorted its columns would fail.
  const Case cases[] = {
      {"both tables",
       "CREATE TABLE notes (id TEXT PRIMARY KEY, folder_id TEXT, title TEXT, body TEXT);"
       "CREATE TABLE folders (id TEXT, parent_id TEXT, name TEXT);",
       "  notes cols: id, folder_id, title, body\n  folders cols: id, parent_id, name\n"},
      {"only folders", "CREATE TABLE folders (name TEXT, id TEXT);",
       "  notes cols: \n  folders cols: name, id\n"},
  };
  for (const Case& c : cases) {
    // Drops the tables of the previous case along with the file.
    fs::remove(db_file());
    {
      // The inner block closes this connection before the report opens the file.
      Connection conn = connect();
      testing::exec(conn, c.sql);
    }
    // The handle is built without init, so no schema steps run and user_version keeps SQLite's
    // initial 0.
    EXPECT_EQ(check_meetings_db_schema(MeetingDatabase(resolver())), header("0") + c.lines)
        << c.name;
  }
}

TEST_F(SchemaCheckTest, UnreadableVersionAndPragmasBecomeText) {
  fs::create_directories(root());
  vellumio::testing::write_file(db_file(), std::string(4096, 'x'));  // not a database
  const std::string text = check_meetings_db_schema(MeetingDatabase(resolver()));
  EXPECT_TRUE(text.starts_with(header("-1"))) << text;
  EXPECT_NE(text.find("  notes cols: <pragma failed: "), std::string::npos) << text;
  EXPECT_NE(text.find("  folders cols: <pragma failed: "), std::string::npos) << text;
}

TEST(SchemaCheck, UnopenableFileIsOneLine) {
  vellumio::testing::TempDir tmp;
  // With a plain file in place of the folder, the database path below it cannot be opened at all,
  // and the report stops after its first line.
  vellumio::testing::write_file(tmp / "user", "a file where the data folder should be");
  MeetingDatabase db([p = tmp / "user"]() -> Result<fs::path> { return p; });
  const std::string text = check_meetings_db_schema(db);
  const std::string prefix =
      fmt::format("db = {} (open failed: ", (tmp / "user/meetings.db").string());
  EXPECT_TRUE(text.starts_with(prefix)) << text;
  EXPECT_TRUE(text.ends_with(")\n")) << text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// ---- Live-summary artifact rows --------------------------------------------------------------

class ArtifactTest : public DbTest {
 protected:
  // Two sessions, so that a delete for one can be checked against the rows of the other.
  void SetUp() override {
    db_ = init_db();
    for (const char* id : {"s1", "s2"}) {
      MeetingSession s;
      s.id = id;
      s.started_at = "2024-01-01T09:00:00Z";
      s.status = "recording";
      ASSERT_TRUE(db_.insert_session(s));
    }
  }
  void add(std::string id, std::string session, std::string kind) {
    // Filled by position, so the values must follow the field order of SessionArtifact.
    SessionArtifact a{std::move(id), std::move(session), std::move(kind), "text",
                      std::nullopt,  std::nullopt,       std::nullopt,    "t0",
                      "t0"};
    auto r = insert_session_artifact(db_, a);
    ASSERT_TRUE(r) << r.error().full_message();
  }
  std::vector<std::string> ids() {
    // Reads through a connection of its own, so it sees what was committed to the file.
    Connection conn = connect();
    auto st = conn.prepare("SELECT id FROM session_artifacts ORDER BY id");
    std::vector<std::string> out;
    while (*st->step()) out.push_back(st->column_text(0));
    return out;
  }
  MeetingDatabase db_;
};

TEST_F(ArtifactTest, DeleteTakesOnlyTheSessionsLiveSummaries) {
  add("s1-live-summary", "s1", "live_summary");
  // Its id does not follow the "-live-summary" pattern, yet it must go as well: rows are chosen by
  // session and kind, not by id.
  add("s1-old", "s1", "live_summary");
  add("s1-template", "s1", "template:notes");
  add("s2-live-summary", "s2", "live_summary");
  ASSERT_TRUE(delete_session_artifacts(db_, "s1"));
  EXPECT_EQ(ids(), (std::vector<std::string>{"s1-template", "s2-live-summary"}));
  // A duplicate id is refused.
  SessionArtifact again{"s2-live-summary", "s2", "live_summary", "x", {}, {}, {}, "t", "t"};
  EXPECT_FALSE(insert_session_artifact(db_, again));
}

}  // namespace
}  // namespace vellumio::db
