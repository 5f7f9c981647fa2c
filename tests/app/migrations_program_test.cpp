// The real program's start running the data migrations: on a fresh portable folder every
// one-shot migration is marked done once, and a data folder of an older version (legacy tables
// in its meetings database, legacy meeting and folder files in its vault) comes out in the
// current form, as the log file tells.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>

#include "app/portable_program.h"
#include "db/connection.h"
#include "db/meeting_database.h"
#include "db/schema.h"
#include "startup/setup_app.h"
#include "support/temp_dir.h"

namespace vellumio::startup {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::read_file;
using vellumio::testing::write_file;

fs::path markers_dir(const PortableProgram& p) {
  return p.data() / "users" / "anon" / "vault" / ".vellumio";
}

TEST(MigrationsProgram, AFreshFolderGetsEveryMarkerOnceWithItsUtcTime) {
  PortableProgram p;
  p.run();
  const std::regex utc(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?\+00:00)");
  std::map<std::string, std::string> first;
  for (const auto& row : kOneShotMigrations) {
    fs::path marker = markers_dir(p) / (std::string(row.marker) + ".done");
    ASSERT_TRUE(fs::exists(marker)) << row.marker << "\n" << p.log();
    first[std::string(row.marker)] = read_file(marker);
    EXPECT_TRUE(std::regex_match(first[std::string(row.marker)], utc))
        << row.marker << ": " << first[std::string(row.marker)];
  }
  EXPECT_NE(p.log().find("[phase9-t3] migrated 0 share links to share-links.json"),
            std::string::npos)
      << p.log();
  p.run();
  for (const auto& [marker, text] : first)
    EXPECT_EQ(read_file(markers_dir(p) / (marker + ".done")), text) << marker;
}

TEST(MigrationsProgram, AnOlderDataFolderIsMigratedByTheStart) {
  PortableProgram p;
  const fs::path scope = p.data() / "users" / "anon";
  write_file(p.data() / "users" / ".v2_scope_migrated", "1");
  const fs::path old = scope / "vault" / "folders" / "Old";
  write_file(old / "meeting.md",
             "---\ntitle: Legacy meeting\ntype: meeting\ndate: 2025-05-01T09:00:00+00:00\n"
             "duration: 0:10:00\nmodified_at: 2025-05-01T09:10:00+00:00\n---\n\nOur notes\n");
  write_file(old / "mixed.wav", "");

  auto db = db::MeetingDatabase::init([scope]() -> Result<fs::path> { return scope; });
  ASSERT_TRUE(db);
  db::MeetingSession s;
  s.id = "legacy";
  s.title = "Legacy meeting";
  s.status = "completed";
  s.started_at = s.created_at = s.updated_at = "2025-05-01T09:00:00+00:00";
  s.folder_id = "Old";
  s.audio_path = "/home/someone/old-install/recordings/mixed.wav";
  ASSERT_TRUE(db->insert_session(s));
  s.id = "archived";
  s.folder_id = "folder_arch";
  s.audio_path.reset();
  s.deleted_at = "2025-06-01T00:00:00+00:00";
  ASSERT_TRUE(db->insert_session(s));
  {
    auto conn = db->get_connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch(
        "CREATE TABLE folders (id TEXT, name TEXT, position INTEGER, icon TEXT, parent_id TEXT);"
        "INSERT INTO folders VALUES ('Old', 'Old', 1, '{\"kind\":\"emoji\",\"value\":\"📁\"}', "
        "NULL), ('folder_arch', 'Archive', 2, NULL, NULL);"
        "CREATE TABLE sync_metadata (sync_id TEXT, session_id TEXT, last_synced_at TEXT, "
        "local_modified_at TEXT, remote_modified_at TEXT, local_etag TEXT, remote_etag TEXT);"
        "INSERT INTO sync_metadata VALUES ('sync-1', 'legacy', NULL, NULL, NULL, NULL, 'e1');"));
  }

  p.run();
  const std::string log = p.log();
  for (const char* line :
       {"[INFO] [phase1] re-rendered 1 meeting.md files",
        "[INFO] [phase3] wrote 1 .folder.yml sidecars",
        "[INFO] [phase7.5-t8] rewrote folder_id for 1 sessions",
        "[INFO] [phase9-t1] wrote 1 events to sync-queue.jsonl",
        "[INFO] [phase9-t2] wrote 1 entries to sync-state.json",
        "[vellumio_app_lib::migrations::cabinet_index_rename][INFO] [cabinet-rename] renamed 1 "
        "legacy meeting.md → index.md",
        "[INFO] [cabinet-folder-fold] folded 1 legacy .folder.yml sidecars into index.md "
        "frontmatter",
        "[vellumio_app_lib][INFO] [asset-relativize] rewrote asset paths in 1 session(s)"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

  EXPECT_FALSE(fs::exists(old / "meeting.md"));
  EXPECT_FALSE(fs::exists(old / ".folder.yml"));
  const std::string index = read_file(old / "index.md");
  EXPECT_NE(index.find("title: Old\n"), std::string::npos) << index;
  EXPECT_NE(index.find("Our notes"), std::string::npos) << index;
  auto row = db->get_session("legacy");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->audio_path, "mixed.wav");
  auto conn = db->get_connection();
  auto st = conn->prepare("SELECT folder_id FROM sessions WHERE id = 'archived'");
  ASSERT_TRUE(st && *st->step());
  EXPECT_EQ(st->column_text(0), "Archive");
  EXPECT_EQ(read_file(scope / "cache" / "sync-queue.jsonl"),
            "{\"op_id\":\"sync-1\",\"type\":\"upload\",\"status\":\"done\",\"attempts\":1,"
            "\"remote_etag\":\"e1\"}\n");
}

// Summaries an older version kept in the database reach their meeting files at the next start,
// and the legacy columns go once they have.
TEST(MigrationsProgram, StoredSummariesMoveIntoTheirMeetingFiles) {
  constexpr const char* kBootstrapLine = "meeting-folders bootstrap: nothing to migrate";
  PortableProgram p;
  p.run();
  EXPECT_NE(p.log().find(kBootstrapLine), std::string::npos) << p.log();

  const fs::path scope = p.data() / "users" / "anon";
  const std::string frontmatter =
      "---\ntitle: Planning\ntype: meeting\ndate: 2025-05-01T09:00:00+00:00\n"
      "duration: 0:10:00\nmodified_at: 2025-05-01T09:10:00+00:00\n---\n";
  write_file(scope / "vault" / "folders" / "Plans" / "index.md",
             frontmatter + "\nOur notes\n## Transcript\nA: hi\n");
  auto db = db::MeetingDatabase::init([scope]() -> Result<fs::path> { return scope; });
  ASSERT_TRUE(db);
  db::MeetingSession s;
  s.id = "planning";
  s.title = "Planning";
  s.status = "completed";
  s.started_at = s.created_at = s.updated_at = "2025-05-01T09:00:00+00:00";
  s.folder_id = "Plans";
  ASSERT_TRUE(db->insert_session(s));
  auto columns = [&] {
    auto conn = db->get_connection();
    EXPECT_TRUE(conn);
    auto st = conn->prepare(
        "SELECT count(*) FROM pragma_table_info('sessions') WHERE name IN ('summary', "
        "'summary_model')");
    EXPECT_TRUE(st && *st->step());
    return st->column_int64(0);
  };
  EXPECT_EQ(columns(), 0);  // the first start dropped them
  {
    auto conn = db->get_connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute_batch(
        "ALTER TABLE sessions ADD COLUMN summary TEXT;"
        "ALTER TABLE sessions ADD COLUMN summary_model TEXT;"
        "UPDATE sessions SET summary = 'We chose plan B.', summary_model = 'old' "
        "WHERE id = 'planning';"));
  }

  p.run();
  const std::string log = p.log();
  for (const char* line : {"[sql-summary-migrate] spliced summary into Plans (16 chars)",
                           "[sql-summary-migrate] migrated 1 stranded SQL summaries to disk",
                           "[sql-summary-migrate] dropped sessions.summary",
                           "[sql-summary-migrate] dropped sessions.summary_model"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  EXPECT_EQ(read_file(scope / "vault" / "folders" / "Plans" / "index.md"),
            frontmatter + "## Summary\n\nWe chose plan B.\n\nOur notes\n## Transcript\nA: hi\n");
  EXPECT_EQ(columns(), 0);
  // Once per start.
  size_t bootstraps = 0;
  for (size_t at = log.find(kBootstrapLine); at != std::string::npos;
       at = log.find(kBootstrapLine, at + 1))
    ++bootstraps;
  EXPECT_EQ(bootstraps, 2u) << log;
}

// A meetings database as an older version left it, at `version`, built by the schema steps of
// that time; `before` runs first, as that version's own tables (those the steps create only
// when absent).
void write_old_database(const fs::path& scope, uint32_t version, const std::string& before,
                        const std::string& rows) {
  fs::create_directories(scope);
  auto conn = db::Connection::open(scope / db::kMeetingsDbFileName);
  ASSERT_TRUE(conn);
  if (!before.empty()) ASSERT_TRUE(conn->execute_batch(before));
  auto at = db::apply_schema_steps(*conn, db::schema_steps(), version);
  ASSERT_TRUE(at) << at.error().message();
  ASSERT_TRUE(conn->execute_batch(rows));
}

// Upgrading straight from a version whose database still held the folders, the sync records
// and the share links: the schema steps retire those tables before the data migrations run,
// which found nothing to carry and marked themselves done. The upgrade first keeps a copy of
// the old file, and the migrations read the retired tables from it: each meeting keeps its
// folder, the sync records reach the sync state and queue, the share links their store.
TEST(MigrationsProgram, AnOldDatabaseKeepsItsFoldersSyncRecordsAndShareLinksThroughTheUpgrade) {
  PortableProgram p;
  const fs::path scope = p.data() / "users" / "anon";
  write_file(p.data() / "users" / ".v2_scope_migrated", "1");
  write_old_database(
      scope, 30,
      "CREATE TABLE sync_metadata (sync_id TEXT, session_id TEXT, last_synced_at TEXT, "
      "local_modified_at TEXT, remote_modified_at TEXT, local_etag TEXT, remote_etag TEXT);"
      "CREATE TABLE share_links (id TEXT, session_id TEXT, slug TEXT, object_key TEXT, "
      "include_summary INTEGER, include_transcript INTEGER, include_notes INTEGER, "
      "include_actions INTEGER, include_decisions INTEGER, include_speakers INTEGER, "
      "include_audio INTEGER, expires_at TEXT, created_at TEXT, revoked_at TEXT);",
      "INSERT INTO folders (id, parent_id, name, position) VALUES ('folder_work', NULL, 'Work', "
      "1);"
      "INSERT INTO sessions (id, title, started_at, status, folder_id) VALUES ('budget', "
      "'Budget', '2025-05-01T09:00:00+00:00', 'completed', 'folder_work');"
      "INSERT INTO sync_metadata VALUES ('sync-1', 'budget', '2025-05-02T00:00:00+00:00', NULL, "
      "NULL, NULL, 'e1');"
      "INSERT INTO share_links VALUES ('link-1', 'budget', 'abc123', 'shared/abc123.md', 1, 0, "
      "0, 0, 0, 0, 0, NULL, '2025-05-03T00:00:00+00:00', NULL);");

  p.run();
  const std::string log = p.log();
  for (const char* line : {"[phase7.5-t8] rewrote folder_id for 1 sessions",
                           "[phase9-t1] wrote 1 events to sync-queue.jsonl",
                           "[phase9-t2] wrote 1 entries to sync-state.json",
                           "[phase9-t3] migrated 1 share links to share-links.json"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  db::MeetingDatabase db([scope]() -> Result<fs::path> { return scope; });
  auto conn = db.get_connection();
  ASSERT_TRUE(conn);
  auto st = conn->prepare("SELECT folder_id FROM sessions WHERE id = 'budget'");
  ASSERT_TRUE(st && *st->step());
  EXPECT_EQ(st->column_text(0), "Work");
  EXPECT_NE(read_file(scope / "cache" / "sync-state.json").find("\"sync-1\""), std::string::npos);
  EXPECT_NE(read_file(scope / "cache" / "share-links.json").find("\"abc123\""), std::string::npos);
  // The live file is current; the old one is kept beside it.
  EXPECT_TRUE(fs::is_regular_file(scope / db::kPreUpgradeCopyFileName));
  auto tables = conn->prepare(
      "SELECT count(*) FROM sqlite_master WHERE name IN ('folders', 'sync_metadata', "
      "'share_links')");
  ASSERT_TRUE(tables && *tables->step());
  EXPECT_EQ(tables->column_int64(0), 0);
}

// A retired table kept in a form the migrations do not read (the sync table as this build's
// own early steps made it) stays in the copy: the migration says so once and is done, rather
// than failing at every start.
TEST(MigrationsProgram, AKeptTableInAnUnknownFormIsLeftInTheCopyWithAWarning) {
  PortableProgram p;
  const fs::path scope = p.data() / "users" / "anon";
  write_file(p.data() / "users" / ".v2_scope_migrated", "1");
  write_old_database(scope, 30, "",
                     "INSERT INTO sync_metadata (entity_id, entity_kind) VALUES ('budget', "
                     "'session');");
  p.run();
  const std::string log = p.log();
  EXPECT_NE(log.find("[migrate] the sync_metadata table kept in meetings.pre-upgrade.db is not in "
                     "a form this version reads"),
            std::string::npos)
      << log;
  EXPECT_TRUE(fs::exists(markers_dir(p) / "phase9_sync_state.done"));
  EXPECT_TRUE(fs::exists(markers_dir(p) / "phase9_sync_queue.done"));
}

}  // namespace
}  // namespace vellumio::startup
