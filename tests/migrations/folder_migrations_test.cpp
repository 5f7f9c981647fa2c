// The folder, people, template and chat migrations: legacy folder rows becoming sidecars and
// folder paths, and the folders the others make sure of.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "db/db_fixture.h"
#include "migration_fixture.h"
#include "migrations/phase2_people.h"
#include "migrations/phase3_folder_meta.h"
#include "migrations/phase5_templates.h"
#include "migrations/phase6_chat.h"
#include "migrations/phase7_5_folder_id_to_path.h"
#include "migrations/phase7_5_knowledge_chat.h"
#include "util/log.h"

namespace vellumio::migrations {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::read_file;
using vellumio::testing::write_file;

// Each test seeds rows through the fixture, calls a migration directly with the database and a
// scope resolver, and checks what it returns and leaves behind: the count, the rows or files, and
// the captured log lines. The legacy `folders` table has to be made by the test itself, since
// opening the database drops it. A log sink must exist before the call whose lines are checked.
// Rows that can't be handled are logged and left out of the count, while a failing connection or
// scope fails the whole run.
class FolderMigrationTest : public testing::MigrationTest {
 protected:
  // The columns carry no constraints, so tests can insert a NULL name or parents that point at
  // each other.
  void make_folders_table() {
    sql("CREATE TABLE folders (id TEXT, name TEXT, position INTEGER, icon TEXT, parent_id TEXT)");
  }
  // SQL NULL comes back as the text "NULL", so expected values can be plain strings in a table.
  // The id is pasted into the statement and must not contain a single quote.
  std::string folder_id_of(const std::string& session) {
    auto conn = connect();
    return db::testing::query_text(
        conn, "SELECT coalesce(folder_id, 'NULL') FROM sessions WHERE id = '" + session + "'");
  }
};

// The count covers rows rewritten to a path. Rows set to NULL get a warning and are not counted,
// and values that are not legacy ids stay as they are without a warning.
TEST_F(FolderMigrationTest, LegacyFolderIdsBecomePathsOrNull) {
  make_folders_table();
  // folder_c climbs through folder_b to folder_a, whose parent is NULL, and so gives A/B/C.
  // folder_x and folder_y are each other's parent, so a climb from either one never reaches a top
  // folder.
  sql("INSERT INTO folders (id, name, parent_id) VALUES "
      "('folder_a', 'A', NULL), ('folder_b', 'B', 'folder_a'), ('folder_c', 'C', 'folder_b'),"
      "('folder_x', 'X', 'folder_y'), ('folder_y', 'Y', 'folder_x')");
  // A chain of 32 folders resolves; one of 33 does not.
  std::string deep = "INSERT INTO folders (id, name, parent_id) VALUES ('folder_d1', 'D1', NULL)";
  // Each row's parent is the row before it, so folder_dN ends a chain of N folders: folder_d32
  // sits on the limit and folder_d33 is one past it.
  for (int i = 2; i <= 33; ++i)
    deep += fmt::format(", ('folder_d{}', 'D{}', 'folder_d{}')", i, i, i - 1);
  sql(deep);
  struct Case {
    const char* session;
    const char* folder_id;
    // "NULL" is the text folder_id_of gives for SQL NULL; a null pointer stands for the 32-part
    // path built further down.
    const char* after;
    bool warned;
  };
  // The last three rows are not taken for legacy ids: "folder_a/B" has a slash although folder_a
  // exists, "Projects" lacks the prefix, and "folder" lacks the underscore.
  const Case cases[] = {
      {"chain", "folder_c", "A/B/C", false},        {"top", "folder_a", "A", false},
      {"thirty-two", "folder_d32", nullptr, false}, {"missing", "folder_gone", "NULL", true},
      {"cycle", "folder_x", "NULL", true},          {"thirty-three", "folder_d33", "NULL", true},
      {"path", "folder_a/B", "folder_a/B", false},  {"plain", "Projects", "Projects", false},
      {"short", "folder", "folder", false},
  };
  for (const Case& c : cases) add_session(c.session, c.folder_id);
  add_session("deleted", "folder_b");
  // A soft-deleted session is converted too, so it has the right path if it is ever looked at
  // again.
  sql("UPDATE sessions SET deleted_at = '2026-01-06T00:00:00Z' WHERE id = 'deleted'");

  log::CaptureSink logs;
  auto count = phase7_5_folder_id_to_path(database(), scope());
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(*count, 4u);  // chain, top, thirty-two and the deleted one
  std::string d32;
  for (int i = 1; i <= 32; ++i) d32 += (i > 1 ? "/D" : "D") + std::to_string(i);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session);
    EXPECT_EQ(folder_id_of(c.session), c.after ? c.after : d32);
    // Checked for each case, so an unexpected warning fails the test just as a missing one does.
    EXPECT_EQ(logs.contains(log::Level::warn,
                            fmt::format("[phase7.5-folder-id] could not resolve folder_id {} for "
                                        "session {}; setting to NULL",
                                        c.folder_id, c.session)),
              c.warned);
  }
  EXPECT_EQ(folder_id_of("deleted"), "A/B");
}

// Two of the six rows give a sidecar, Plans and Notes. Own already has one, Absent has no folder
// on disk, ../up is refused as an id, and Broken has a NULL name.
TEST_F(FolderMigrationTest, FolderRowsBecomeSidecarsOnlyInFoldersWithoutOne) {
  make_folders_table();
  fs::create_directories(folder("Plans"));
  fs::create_directories(folder("Notes"));
  fs::create_directories(folder("Own"));
  write_file(folder("Own") / ".folder.yml", "display_name: Mine\n");
  sql("INSERT INTO folders (id, name, position, icon) VALUES "
      "('Plans', 'Plans', 2, '{\"kind\":\"emoji\",\"value\":\"🚀\"}'),"
      "('Notes', 'Notes', 0, 'rocket'),"
      "('Own', 'Theirs', 1, NULL),"
      "('Absent', 'Absent', 3, NULL),"
      "('../up', 'Up', 4, NULL),"
      "('Broken', NULL, 5, NULL)");
  log::CaptureSink logs;
  auto count = phase3_folder_meta(database(), scope());
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(*count, 2u);
  // The icon column holds JSON here, and its value becomes the icon line.
  EXPECT_EQ(read_file(folder("Plans") / ".folder.yml"),
            "icon: 🚀\nposition: 2\ndisplay_name: Plans\n");
  // The bare word "rocket" is not such JSON, so the icon line is left out, while position 0 is
  // still written as a real value.
  EXPECT_EQ(read_file(folder("Notes") / ".folder.yml"), "position: 0\ndisplay_name: Notes\n");
  EXPECT_EQ(read_file(folder("Own") / ".folder.yml"), "display_name: Mine\n");
  // A row without a folder on disk must not bring the folder into being.
  EXPECT_FALSE(fs::exists(folder("Absent")));
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "[phase3-folder-meta] ../up skipped: invalid folder_id: ../up"));
  // Unreadable rows are reported together as a number, not one by one with their ids.
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "[phase3-folder-meta] skipped 1 unreadable folders row(s)"));
}

TEST_F(FolderMigrationTest, WithoutTheFoldersTableBothFolderMigrationsFindNothing) {
  add_session("a", "folder_a");
  log::CaptureSink logs;
  // The fallback 99 keeps a failed run from passing as a count of 0.
  EXPECT_EQ(phase3_folder_meta(database(), scope()).value_or(99), 0u);
  EXPECT_EQ(phase7_5_folder_id_to_path(database(), scope()).value_or(99), 0u);
  EXPECT_TRUE(logs.contains(log::Level::debug,
                            "[phase3-folder-meta] no `folders` table; nothing to migrate"));
  EXPECT_TRUE(
      logs.contains(log::Level::debug, "[phase7.5-t8] no `folders` table; nothing to migrate"));
  // With no table to look in, even an id of the legacy form keeps its value instead of becoming
  // NULL.
  EXPECT_EQ(folder_id_of("a"), "folder_a");
}

TEST_F(FolderMigrationTest, ConnectionAndScopeFailuresFailWithTheirTexts) {
  // Building the database object succeeds even with a broken scope; the failure shows when a
  // migration asks for a connection.
  const db::MeetingDatabase unreachable(broken_scope());
  EXPECT_EQ(phase3_folder_meta(unreachable, scope()).error().message(),
            "get_connection: Failed to resolve app data dir: no home");
  EXPECT_EQ(phase7_5_folder_id_to_path(unreachable, scope()).error().message(), "get_connection");
  EXPECT_EQ(phase3_folder_meta(database(), broken_scope()).error().message(),
            "app_data_dir: no home");
  EXPECT_EQ(phase6_chat(database(), broken_scope()).error().message(), "app_data_dir: no home");
  // These three share one signature and one error text, so a single loop covers them.
  for (auto run : {phase2_people, phase5_templates, phase7_5_knowledge_chat})
    EXPECT_EQ(run(database(), broken_scope()).error().message(),
              "vault_root: Failed to resolve app data dir: no home");
}

TEST_F(FolderMigrationTest, PeopleTemplatesAndChatFoldersAreMadeAndCountZero) {
  struct Case {
    Result<size_t> (*run)(const db::MeetingDatabase&, const ScopeResolver&);
    const char* folder;
  };
  for (const Case& c : {Case{phase2_people, "people"}, Case{phase5_templates, ".templates"},
                        Case{phase7_5_knowledge_chat, "chats"}}) {
    SCOPED_TRACE(c.folder);
    auto count = c.run(database(), scope());
    ASSERT_TRUE(count) << count.error().message();
    EXPECT_EQ(*count, 0u);
    EXPECT_TRUE(fs::is_directory(vault() / c.folder));
  }
  // A file where the folder belongs makes the migration fail with its context.
  fs::remove_all(vault() / ".templates");
  // The loop above left a folder of this name, which is why it is removed before the file takes
  // its place.
  write_file(vault() / ".templates", "");
  EXPECT_EQ(phase5_templates(database(), scope()).error().message(), "create .templates dir");
}

TEST_F(FolderMigrationTest, ThePeopleIndexIsRebuiltAndAFailedWriteIsLogged) {
  write_file(vault() / "people" / "ada.md", "---\nkind: person\nname: Ada\n---\n");
  rebuild_people_index_after_migration(scope());
  EXPECT_TRUE(fs::exists(cache() / "people-index.json"));

  fs::remove(cache() / "people-index.json");
  // A folder with something in it stands at the index file's path, so the write can't put a file
  // there.
  fs::create_directories(cache() / "people-index.json" / "in-the-way");
  log::CaptureSink logs;
  rebuild_people_index_after_migration(scope());
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "[phase2] post-migration people-index write failed: "));
  rebuild_people_index_after_migration(broken_scope());  // stops without a word
}

TEST_F(FolderMigrationTest, ChatCountsSessionsWhoseFolderResolves) {
  add_session("with-folder", "Team/a");
  add_session("without");
  add_session("refused", "../x");
  log::CaptureSink logs;
  auto count = phase6_chat(database(), scope());
  ASSERT_TRUE(count);
  // with-folder, without and the database's own row make 3: a session without a folder counts as
  // done, a refused folder id does not.
  EXPECT_EQ(*count, 2 + testing::kOwnRows);
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "[phase6-chat] refused skipped: invalid folder_id: ../x"));
}

}  // namespace
}  // namespace vellumio::migrations
