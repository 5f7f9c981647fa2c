/*
 * Checks how starting the meetings database creates, upgrades or refuses its SQLite file. A test
 * typically brings a file to a chosen state, lets that connection go out of scope, starts the
 * database over it, and then reads schema, rows and log lines back. The helpers at the top turn
 * schema and query results into plain text or lists that can be compared. Upgraded files are held
 * against a freshly made one, and the fresh one against the literal lists here, so a new schema
 * step means updating the expected version 46 and those lists together.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <variant>

#include "db_fixture.h"
#include "portable/portable.h"
#include "util/log.h"

namespace vellumio::db::testing {
namespace {
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::vellumio::testing::read_file;

// Every table with its columns, foreign keys and indexes, as one text to compare layouts.
std::string layout(Connection& conn) {
  // Tables are sorted by name, so the order in which steps created them does not matter. Column
  // order does matter, because cid is part of each column's line.
  std::string out;
  auto tables = conn.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  while (*tables->step()) {
    std::string t = tables->column_text(0);
    out += "table " + t + "\n";
    // Table names come from the file itself, never from outside input.
    for (std::string_view pragma :
         {"SELECT cid, name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)",
          "SELECT \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list(?1)",
          "SELECT il.name, il.\"unique\", il.partial, group_concat(ii.name || ' ' || xi.desc) "
          "FROM pragma_index_list(?1) il, pragma_index_xinfo(il.name) xi "
          "LEFT JOIN pragma_index_info(il.name) ii ON ii.seqno = xi.seqno "
          "WHERE xi.key = 1 GROUP BY il.name ORDER BY il.name"}) {
      // The third query gives one line per index. An index named x on a ascending and b
      // descending, neither unique nor partial, reads " |x|0|0|a 0,b 1". The filter on key = 1
      // drops the extra rowid column that index_xinfo also lists, which is not part of the key.
      auto st = conn.prepare(pragma);
      EXPECT_TRUE(st) << st.error().full_message();
      (void)st->bind(1, t);
      while (*st->step()) {
        out += " ";
        for (int i = 0; i < st->column_count(); ++i) out += "|" + st->column_text(i);
        out += "\n";
      }
    }
  }
  return out;
}

// Returns the first column of each row in the order of the query, so a caller that compares the
// list element by element has to sort in its SQL.
std::vector<std::string> names(Connection& conn, std::string_view sql) {
  std::vector<std::string> out;
  auto st = conn.prepare(sql);
  while (*st->step()) out.push_back(st->column_text(0));
  return out;
}

// The name is pasted into the SQL text, so it must not contain a quote; the callers pass literals.
// The upgrade test uses this to fill just those tables that exist at the version under test.
bool has_table(Connection& conn, const std::string& table) {
  return query_text(conn, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '" +
                              table + "'") == "1";
}

struct Col {
  const char* name;
  const char* type;
  bool not_null;
  const char* dflt;  // as table_info shows it; "" for none
};
// The order is that of the columns in the table, since the test walks both side by side. The first
// entry must be the primary key. It is marked nullable because SQLite reports notnull as 0 for a
// TEXT primary key declared without NOT NULL.
constexpr Col kSessionColumns[] = {
    {"id", "TEXT", false, ""},
    {"title", "TEXT", false, ""},
    {"started_at", "TEXT", true, ""},
    {"ended_at", "TEXT", false, ""},
    {"duration_seconds", "REAL", false, ""},
    {"status", "TEXT", true, "'recording'"},
    {"audio_path", "TEXT", false, ""},
    {"audio_format", "TEXT", true, "'wav'"},
    {"sample_rate", "INTEGER", true, "48000"},
    {"channels", "INTEGER", true, "2"},
    {"file_size_bytes", "INTEGER", false, ""},
    {"summary", "TEXT", false, ""},
    {"summary_model", "TEXT", false, ""},
    {"stt_provider", "TEXT", true, "'deepgram'"},
    {"metadata", "TEXT", false, ""},
    {"created_at", "TEXT", true, "datetime('now')"},
    {"updated_at", "TEXT", true, "datetime('now')"},
    {"kind", "TEXT", true, "'meeting'"},
    {"capture_mode", "TEXT", true, "'system_audio'"},
    {"provider_policy", "TEXT", true, "'manual'"},
    {"deleted_at", "TEXT", false, ""},
    {"video_path", "TEXT", false, ""},
    {"video_format", "TEXT", false, ""},
    {"video_codec", "TEXT", false, ""},
    {"video_width", "INTEGER", false, ""},
    {"video_height", "INTEGER", false, ""},
    {"video_frame_rate", "REAL", false, ""},
    {"video_file_size_bytes", "INTEGER", false, ""},
    {"mic_audio_path", "TEXT", false, ""},
    {"system_audio_path", "TEXT", false, ""},
    {"file_path", "TEXT", false, ""},
    {"content_type", "TEXT", true, "'meeting'"},
    {"folder_id", "TEXT", false, ""},
    {"calendar_provider", "TEXT", false, ""},
    {"calendar_event_id", "TEXT", false, ""},
    {"calendar_link_confidence", "REAL", false, ""},
    {"media_evicted_at", "TEXT", false, ""},
};

TEST_F(DbTest, FreshDatabaseHasTheFinalSchemaAndTheKnowledgeRow) {
  // The sink has to exist before the database starts, or the messages of the start would be
  // missed.
  log::CaptureSink logs;
  MeetingDatabase db = init_db();
  EXPECT_TRUE(logs.contains(log::Level::info, "Meetings database migrated from version 0 to 46"));
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "Initializing meetings database at \"" + db_file().string() + "\""));

  Connection conn = *db.get_connection();
  EXPECT_EQ(*conn.user_version(), 46u);
  // SQLite itself adds sqlite_sequence once a table with AUTOINCREMENT is created, and keeps it
  // even when that table is dropped. The exact list also proves that retired tables such as
  // folders are gone from a new file.
  EXPECT_THAT(names(conn, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              ::testing::ElementsAre("routine_deliveries", "routine_runs", "session_artifacts",
                                     "sessions", "settings", "sqlite_sequence"));
  // The sqlite_autoindex_ entries are left out because SQLite makes and names them itself for
  // PRIMARY KEY and UNIQUE constraints.
  EXPECT_THAT(
      names(conn,
            "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT "
            "LIKE 'sqlite_autoindex_%' ORDER BY name"),
      ::testing::ElementsAre("idx_routine_deliveries_dedup", "idx_routine_deliveries_due",
                             "idx_routine_deliveries_recent", "idx_routine_runs_active",
                             "idx_routine_runs_recent", "idx_routine_runs_routine",
                             "idx_session_artifacts_kind", "idx_session_artifacts_session_id",
                             "idx_sessions_calendar", "idx_sessions_deleted_at",
                             "idx_sessions_folder_id", "idx_sessions_kind_started_at"));
  EXPECT_THAT(names(conn, "SELECT name FROM sqlite_master WHERE type IN ('trigger', 'view')"),
              ::testing::IsEmpty());

  auto st = *conn.prepare(
      "SELECT name, type, \"notnull\", dflt_value, pk "
      "FROM pragma_table_info('sessions') ORDER BY cid");
  size_t i = 0;
  while (*st.step()) {
    // Stops before reading past the array: a 38th column would arrive with i = 37, which is not
    // below 37. A missing last column is caught by the count after the loop instead.
    ASSERT_LT(i, std::size(kSessionColumns));
    const Col& c = kSessionColumns[i];
    EXPECT_EQ(st.column_text(0), c.name) << i;
    EXPECT_EQ(st.column_text(1), c.type) << c.name;
    EXPECT_EQ(st.column_int64(2) != 0, c.not_null) << c.name;
    EXPECT_EQ(st.column_text(3), c.dflt) << c.name;
    // For a one-column key, pk is 1 on that column and 0 on the others, so this also rules out a
    // compound key.
    EXPECT_EQ(st.column_int64(4), i == 0 ? 1 : 0) << c.name;
    ++i;
  }
  EXPECT_EQ(i, 37u);

  // Only session_artifacts keeps a reference, and it cascades.
  EXPECT_EQ(query_text(conn,
                       "SELECT count(*) FROM sqlite_master m, pragma_foreign_key_list(m.name) "
                       "WHERE m.type = 'table' AND m.name <> 'session_artifacts'"),
            "0");
  EXPECT_EQ(query_text(conn,
                       "SELECT \"table\" || ' ' || on_delete FROM "
                       "pragma_foreign_key_list('session_artifacts')"),
            "sessions CASCADE");
  // The concatenation runs over the whole table, so a second session would add a comma and more
  // text and break the comparison. One string thus checks both the contents of the row and that it
  // is alone.
  EXPECT_EQ(query_text(conn,
                       "SELECT group_concat(id || '|' || title || '|' || started_at || '|' "
                       "|| status || '|' || audio_format || '|' || kind) FROM sessions"),
            "__knowledge__|Knowledge Chat|2000-01-01T00:00:00Z|completed|none|meeting");
}

TEST_F(DbTest, CurrentDatabaseRunsNoStepAndStillPassesTheDriftCheck) {
  init_db();
  // Created after the first start, so that only the second one is recorded. Otherwise the
  // "migrated from" line of the first would make the negative check below fail.
  log::CaptureSink logs;
  init_db();
  EXPECT_TRUE(logs.contains(log::Level::debug, "Meetings database already at latest version 46"));
  EXPECT_FALSE(logs.contains("migrated from"));
}

TEST_F(DbTest, WorkingConnectionsEnforceForeignKeysAndWaitOnLocks) {
  MeetingDatabase db = init_db();
  Connection conn = *db.get_connection();
  // SQLite leaves foreign keys off by default and the setting belongs to the connection, not the
  // file, so it has to be checked on a connection handed out by the database object.
  EXPECT_TRUE(*conn.foreign_keys());
  EXPECT_EQ(query_text(conn, "PRAGMA busy_timeout"), "5000");
  // Deleting the parent session shows that enforcement really works: with foreign keys off, the
  // artifact row would stay behind and the count below would be 1.
  exec(conn,
       "INSERT INTO session_artifacts (id, session_id, kind, content) "
       "VALUES ('a1', '__knowledge__', 'live_summary', 'text');"
       "DELETE FROM sessions WHERE id = '__knowledge__';");
  EXPECT_EQ(query_text(conn, "SELECT count(*) FROM session_artifacts"), "0");
}

TEST_F(DbTest, UnresolvableUserRootFailsInsteadOfUsingTheWorkingFolder) {
  fs::path cwd = fs::current_path();
  fs::create_directories(tmp_.path() / "cwd");
  // The working folder is moved to an empty one, so that a database created under a relative path
  // would show up there.
  fs::current_path(tmp_.path() / "cwd");
  auto db = MeetingDatabase::init([]() -> Result<fs::path> { return fail("no home"); });
  // The working folder belongs to the whole process, so it is put back before the first assertion
  // that can leave the test early.
  fs::current_path(cwd);
  ASSERT_FALSE(db);
  ASSERT_TRUE(std::holds_alternative<Error>(db.error()));
  EXPECT_EQ(std::get<Error>(db.error()).message(), "Failed to resolve app data dir: no home");
  EXPECT_TRUE(fs::is_empty(tmp_.path() / "cwd"));
}

TEST_F(DbTest, TooNewDatabaseIsRefusedAndLeftByteIdentical) {
  {
    Connection conn = make_at_version(46);
    // One above the supported 46 is the smallest version that must be refused.
    exec(conn, "INSERT INTO settings (key, value) VALUES ('k', 'v'); PRAGMA user_version = 47;");
  }
  std::string before = read_file(db_file());
  // Names of everything beside the database. Comparing them before and after catches side files,
  // such as a journal or a copy, that the unchanged bytes of the main file would not reveal.
  auto entries = [&] {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(root())) out.push_back(e.path().filename());
    return out;
  };
  auto entries_before = entries();

  auto db = MeetingDatabase::init(resolver());
  ASSERT_FALSE(db);
  // The error is a variant, and get_if gives null when it holds the general Error instead. The
  // assertion below then ends the test before the pointer is used.
  const auto* too_new = std::get_if<DatabaseTooNew>(&db.error());
  ASSERT_TRUE(too_new);
  EXPECT_EQ(too_new->db_path, db_file());
  EXPECT_EQ(too_new->db_version, 47u);
  EXPECT_EQ(too_new->app_version, 46u);
  EXPECT_EQ(too_new->message(),
            "Your Vellumio data was created by a newer version of the app (database version 47; "
            "this build supports 46). Please update Vellumio to the latest version to "
            "continue.\n\nYour data is safe and has not been modified.\n\nDatabase: " +
                db_file().string());
  EXPECT_EQ(too_new->debug_string(), "DatabaseTooNew { db_path: \"" + db_file().string() +
                                         "\", db_version: 47, app_version: 46 }");
  // Turning the variant into a plain error must keep the full text for callers that only show a
  // message.
  EXPECT_EQ(to_error(db.error()).message(), too_new->message());
  EXPECT_EQ(read_file(db_file()), before);
  EXPECT_EQ(entries(), entries_before);
}

TEST_F(DbTest, DriftCheckNamesTheMissingColumns) {
  {
    Connection conn = connect();
    // The file claims to be current, so no step runs and only the check after the steps can notice
    // the gap. This table lacks many other columns too, for instance audio_path, yet the message
    // below names just two: the check covers a chosen set of columns, not the whole layout.
    exec(conn,
         "CREATE TABLE sessions (id TEXT PRIMARY KEY, kind TEXT, title TEXT, started_at TEXT, "
         "status TEXT, deleted_at TEXT, created_at TEXT, updated_at TEXT);"
         "PRAGMA user_version = 46;");
  }
  auto db = MeetingDatabase::init(resolver());
  ASSERT_FALSE(db);
  EXPECT_EQ(to_error(db.error()).message(),
            "schema drift: \"" + db_file().string() +
                "\" is missing column(s) [\"folder_id\", \"file_path\"] on table 'sessions'. "
                "Migrations appear to have run but the DB is still out of date. Either the "
                "binary predates the migration that adds these columns, or the DB was manually "
                "modified.");
}

TEST_F(DbTest, FileThatIsNotADatabaseFailsInit) {
  fs::create_directories(root());
  // The text does not start with the SQLite file header, so the file is rejected on reading. A
  // file of zero length is a different case and counts as a new database.
  vellumio::testing::write_file(db_file(), std::string(4096, 'x'));
  auto db = MeetingDatabase::init(resolver());
  ASSERT_FALSE(db);
  EXPECT_THAT(to_error(db.error()).message(), HasSubstr("not a database"));
}

TEST_F(DbTest, FailedStepRollsTheWholeRunBackAndTheNextStartRepeatsIt) {
  {
    Connection conn = make_at_version(30);
    // The blocking table lets every step from 31 to 41 succeed before 42 fails, so there is
    // finished work to roll back.
    exec(conn,
         "INSERT INTO sessions (id, started_at, notes) VALUES ('s1', '2024-01-01T00:00:00Z', 'n');"
         // A table that step 42 must create: the run fails there.
         "CREATE TABLE routine_runs (id TEXT);");
  }
  auto db = MeetingDatabase::init(resolver());
  ASSERT_FALSE(db);
  std::string msg = to_error(db.error()).message();
  // The message has to carry the number of the step, the statement that failed and SQLite's own
  // reason; the three checks cover one part each.
  EXPECT_THAT(msg, HasSubstr("schema step 42 failed"));
  EXPECT_THAT(msg, HasSubstr("CREATE TABLE routine_runs"));
  EXPECT_THAT(msg, HasSubstr("already exists"));

  {
    Connection conn = connect();
    // The version, the notes column and the three old tables are all as they were at 30. If each
    // step were committed on its own, the file would have stopped at 41.
    EXPECT_EQ(*conn.user_version(), 30u);
    EXPECT_EQ(query_text(conn, "SELECT notes FROM sessions WHERE id = 's1'"), "n");
    EXPECT_EQ(query_text(conn,
                         "SELECT count(*) FROM sqlite_master WHERE name IN "
                         "('folders', 'processing_templates', 'transcript_segments')"),
              "3");
    // With the obstacle gone, the next start has to go through the same steps again from 30 and
    // reach 46, now without the notes column.
    exec(conn, "DROP TABLE routine_runs;");
  }
  init_db();
  Connection conn = connect();
  EXPECT_EQ(*conn.user_version(), 46u);
  EXPECT_EQ(query_text(conn, "SELECT started_at FROM sessions WHERE id = 's1'"),
            "2024-01-01T00:00:00Z");
  EXPECT_EQ(query_text(conn,
                       "SELECT count(*) FROM pragma_table_info('sessions') "
                       "WHERE name = 'notes'"),
            "0");
}

// A file old enough to hold the tables the start-up data migrations read from (folders, sync
// records, share links) is copied whole beside itself before the steps retire them, once; a
// newer or a new file is not. A copy that cannot be written stops the upgrade with what to do,
// and the file stays as it was.
TEST_F(DbTest, AnOldFileIsKeptAsACopyBeforeItsTablesAreRetired) {
  const fs::path copy = root() / kPreUpgradeCopyFileName;
  // The name for an unfinished copy. The final name therefore never stands for a file that was
  // only half written.
  fs::path partial = copy;
  partial += ".partial";
  for (uint32_t version : {0u, 16u, 30u, 37u, 38u}) {
    SCOPED_TRACE(version);
    fs::remove_all(root());
    {
      Connection conn = make_at_version(version);
      // The folders table takes this row from version 17 to 35. Of the versions in the list only
      // 30 lies in that range, which is why the row is looked up in the copy for 30 alone.
      if (version >= 17 && version <= 35)
        exec(conn, "INSERT INTO folders (id, name) VALUES ('folder_work', 'Work');");
    }
    // A leftover partial file must not stop the upgrade or be taken for a finished copy. The
    // temporary stream closes the file at the end of this statement, before the database starts.
    std::ofstream(partial) << "left by a start that ended while copying";
    init_db();
    const bool kept = version > 0 && version <= kLastLegacyTablesVersion;
    ASSERT_EQ(fs::exists(copy), kept);
    if (!kept) continue;
    EXPECT_FALSE(fs::exists(partial));
    // Opened read-only so that looking into the copy cannot change it or its write time, which is
    // compared below.
    auto old = Connection::open(copy, OpenMode::kReadOnly);
    ASSERT_TRUE(old);
    // The old version number shows that the copy was taken before any step had changed the file.
    EXPECT_EQ(*old->user_version(), version);
    if (version == 30)
      EXPECT_EQ(query_text(*old, "SELECT name FROM folders WHERE id = 'folder_work'"), "Work");
    // The next start finds the file current and the copy in place.
    const auto made = fs::last_write_time(copy);
    init_db();
    // An unchanged write time means the copy was not made a second time. A later copy would hold
    // the upgraded file and lose the old tables for good.
    EXPECT_EQ(fs::last_write_time(copy), made);
  }

  fs::remove_all(root());
  { Connection conn = make_at_version(30); }
  // A folder with something in it blocks the partial name: it can neither be opened as a file nor
  // removed by a plain remove. This stands in for a full or unwritable disk.
  fs::create_directories(partial / "in the way");
  auto db = MeetingDatabase::init(resolver());
  ASSERT_FALSE(db);
  EXPECT_THAT(to_error(db.error()).message(),
              HasSubstr("the meetings database must be copied to " + copy.string() +
                        " before it is upgraded, and the copy could not be written ("));
  EXPECT_THAT(to_error(db.error()).message(), HasSubstr("free some disk space there"));
  EXPECT_FALSE(fs::exists(copy));
  // The upgrade must not go on without the copy, so the file still has its old version and can be
  // tried again later.
  EXPECT_EQ(*connect().user_version(), 30u);
}

TEST_F(DbTest, DefaultLocationIsTheCurrentUsersScopeFolder) {
  portable::set_portable_data_dir(tmp_.path() / "portable");
  auto path = meetings_db_path({});
  // The setting outlives this test unless it is cleared, so it is reset before the assertion that
  // could return early.
  portable::set_portable_data_dir(std::nullopt);
  ASSERT_TRUE(path);
  EXPECT_EQ(*path,
            tmp_.path() / "portable" / "users" / portable::current_user_slug() / "meetings.db");
  // The test does not create this folder itself; it has to exist by the time the path is handed
  // out, because SQLite creates a missing file but not a missing folder.
  EXPECT_TRUE(fs::is_directory(path->parent_path()));
}

// ---- Upgrades from older versions ----

using Value = std::variant<int64_t, double, std::string>;

// Inserts a row with those of `values` whose column exists at the file's current version, and
// drops the others from `values`.
void insert_present(Connection& conn, const std::string& table,
                    std::map<std::string, Value>& values) {
  auto cols = names(conn, "SELECT name FROM pragma_table_info('" + table + "')");
  std::string col_list, params;
  std::vector<const Value*> bound;
  // Erasing changes the caller's map as well. The upgrade test later compares just what is left in
  // it, so a column that did not exist at the old version is not expected to hold a value.
  std::erase_if(values, [&](const auto& kv) {
    return std::find(cols.begin(), cols.end(), kv.first) == cols.end();
  });
  for (const auto& [k, v] : values) {
    // An empty bound marks the first column, which gets no comma: keys a and b give "a, b" and "?,
    // ?". Names, placeholders and pointers are built in the same pass and so stay in the same
    // order. The pointers refer into the map, which must not lose entries from here on.
    col_list += (bound.empty() ? "" : ", ") + k;
    params += (bound.empty() ? "?" : ", ?");
    bound.push_back(&v);
  }
  auto st = conn.prepare("INSERT INTO " + table + " (" + col_list + ") VALUES (" + params + ")");
  ASSERT_TRUE(st) << st.error().full_message();
  for (size_t i = 0; i < bound.size(); ++i) {
    // SQLite numbers parameters from 1, hence i + 1. The visit picks the bind overload for the
    // type held, so a number is stored as a number and not as text.
    std::visit([&](const auto& x) { ASSERT_TRUE(st->bind(int(i + 1), x)); }, *bound[i]);
  }
  auto r = st->run();
  ASSERT_TRUE(r) << r.error().full_message();
}

// Reads one cell as the type SQLite actually stored. Variants holding different types are unequal,
// so comparing the result with the inserted value also catches a changed storage type: 16000 that
// came back as the text "16000" would fail. A NULL falls into the default branch and is read as
// text.
Value read_value(Connection& conn, const std::string& table, const std::string& col,
                 const std::string& id) {
  auto st = *conn.prepare("SELECT " + col + " FROM " + table + " WHERE id = ?1");
  (void)st.bind(1, id);
  EXPECT_TRUE(*st.step()) << table << " " << id;
  switch (st.column_type(0)) {
    case ColumnType::kInteger:
      return st.column_int64(0);
    case ColumnType::kFloat:
      return st.column_double(0);
    default:
      return st.column_text(0);
  }
}

// A row with the columns of several schema versions at once, to be trimmed by insert_present.
// Where a column has a default, the value mostly differs from it, such as flac for 'wav', 16000
// for 48000 or 1 channel for 2, so a rebuild that lost a value and fell back to the default would
// be noticed. The caller adds deleted_at and folder_id where it needs them.
std::map<std::string, Value> full_session(const std::string& id, const std::string& kind,
                                          const std::string& started_at) {
  return {{"id", id},
          {"kind", kind},
          {"title", "Title of " + id},
          {"capture_mode", std::string("dual")},
          {"provider_policy", std::string("prefer_local")},
          {"started_at", started_at},
          {"ended_at", std::string("2024-03-01T11:00:00Z")},
          {"duration_seconds", 3600.5},
          {"status", std::string("completed")},
          {"audio_path", std::string("audio/") + id + ".wav"},
          {"audio_format", std::string("flac")},
          {"sample_rate", int64_t{16000}},
          {"channels", int64_t{1}},
          {"file_size_bytes", int64_t{123456}},
          {"summary", std::string("old summary")},
          {"summary_model", std::string("old-model")},
          {"stt_provider", std::string("local-whisper")},
          {"metadata", std::string(R"({"attendees":["a@b.c"]})")},
          {"created_at", std::string("2024-03-01 10:00:00")},
          {"updated_at", std::string("2024-03-01 11:00:00")},
          {"video_path", std::string("video/") + id + ".mp4"},
          {"video_format", std::string("mp4")},
          {"video_codec", std::string("h264")},
          {"video_width", int64_t{1920}},
          {"video_height", int64_t{1080}},
          {"video_frame_rate", 29.97},
          {"video_file_size_bytes", int64_t{987654}},
          {"notes", std::string("typed notes")},
          {"mic_audio_path", std::string("mic.wav")},
          {"system_audio_path", std::string("sys.wav")},
          {"file_path", std::string("vault/folders/Work/index.md")},
          {"content_type", std::string("memo")},
          {"calendar_provider", std::string("google")},
          {"calendar_event_id", std::string("evt-1")},
          {"calendar_link_confidence", 0.875},
          {"media_evicted_at", std::string("2024-04-01T00:00:00Z")}};
}

// The parameter is the schema version the file has before the upgrade.
class UpgradeTest : public DbTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(UpgradeTest, ReachesTheFinalLayoutKeepingSessionsAndArtifacts) {
  const uint32_t version = GetParam();
  // Expected rows by session id, then by column. It outlives the connection below because the
  // values are compared after the upgrade.
  std::map<std::string, std::map<std::string, Value>> sessions;
  {
    Connection conn = make_at_version(version);
    if (has_table(conn, "folders")) {
      exec(conn, "INSERT INTO folders (id, parent_id, name) VALUES ('Work', NULL, 'Work');");
    }
    if (version >= 1) {
      sessions["s-meeting"] = full_session("s-meeting", "meeting", "2024-03-01T10:00:00Z");
      sessions["s-dictation"] = full_session("s-dictation", "dictation", "2024-03-02T10:00:00Z");
      sessions["s-memo"] = full_session("s-memo", "voice_memo", "2024-02-01T10:00:00Z");
      sessions["s-memo"]["deleted_at"] = std::string("2024-05-01 00:00:00");
      // Below 17 the column stays out of the map, so the general comparison skips it and the inbox
      // check further down covers it instead.
      if (version >= 17) sessions["s-meeting"]["folder_id"] = std::string("Work");
      for (auto& [id, row] : sessions) insert_present(conn, "sessions", row);
    }
    // Rows in the tables that the file holds at its version, among them the retired ones.
    if (has_table(conn, "transcript_segments")) {
      exec(conn,
           "INSERT INTO transcript_segments (id, session_id, text, start_time_ms, end_time_ms) "
           "VALUES ('seg1', 's-meeting', 'hello there', 0, 900);");
    }
    if (has_table(conn, "session_artifacts")) {
      exec(conn,
           "INSERT INTO session_artifacts (id, session_id, kind, content, model) VALUES "
           "('a1', 's-meeting', 'live_summary', 'summary text', 'm1'),"
           "('a2', 's-meeting', 'template', 'template text', NULL),"
           "('a3', 's-dictation', 'live_summary', 'dictation summary', 'm2');");
    }
    if (has_table(conn, "chat_messages")) {
      exec(conn,
           "INSERT INTO chat_messages (id, session_id, role, content) VALUES "
           "('c1', 's-meeting', 'user', 'question');");
    }
    if (has_table(conn, "kb_documents")) {
      exec(conn, "INSERT INTO kb_documents (path, content_hash) VALUES ('doc.md', 'h');");
    }
    if (has_table(conn, "kb_chunks")) {
      std::map<std::string, Value> chunk = {{"document_path", std::string("doc.md")},
                                            {"text", std::string("chunk")},
                                            {"source_kind", std::string("note")},
                                            {"source_id", std::string("n1")}};
      // Goes through insert_present because the set of columns in this table may differ between
      // the versions.
      insert_present(conn, "kb_chunks", chunk);
    }
    if (has_table(conn, "notes")) {
      exec(conn,
           "INSERT INTO notes (id, folder_id, title, file_path) VALUES "
           "('n1', 'Work', 'Note', 'vault/folders/Work/note.md');");
    }
    if (has_table(conn, "routine_runs")) {
      std::map<std::string, Value> run = {
          {"id", std::string("run1")},         {"routine_id", std::string("r1")},
          {"state", std::string("succeeded")}, {"trigger_kind", std::string("manual")},
          {"queued_at", int64_t{1700000000}},  {"answer", std::string("done")},
          {"cached_tokens", int64_t{12}}};
      insert_present(conn, "routine_runs", run);
    }
    if (has_table(conn, "routine_deliveries")) {
      exec(conn,
           "INSERT INTO routine_deliveries (id, routine_id, event, dedup_key, url, payload, "
           "state, next_attempt_at, created_at) VALUES ('d1', 'r1', 'meeting.ended', 'r1:m1', "
           "'https://example.invalid/hook', '{}', 'pending', 1700000000, 1700000000);");
    }
  }

  log::CaptureSink logs;
  MeetingDatabase db = init_db();
  EXPECT_TRUE(logs.contains(log::Level::info, fmt::format("Meetings database migrated from "
                                                          "version {} to 46",
                                                          version)));

  Connection conn = *db.get_connection();
  EXPECT_EQ(*conn.user_version(), 46u);
  {
    // The same layout as a file made from scratch.
    vellumio::testing::TempDir fresh_dir;
    // The lambda holds its own copy of the path. The folder is declared before the database and
    // the connection, so it is destroyed after both of them.
    MeetingDatabase fresh =
        *MeetingDatabase::init([p = fresh_dir.path()]() -> Result<fs::path> { return p; });
    Connection fresh_conn = *fresh.get_connection();
    EXPECT_EQ(layout(conn), layout(fresh_conn));
  }
  EXPECT_EQ(query_text(conn, "SELECT count(*) FROM pragma_foreign_key_check"), "0");
  // An upgraded file gets the same fixed row as a new one, and exactly once, also when the old
  // file may already have had it.
  EXPECT_EQ(query_text(conn, "SELECT count(*) FROM sessions WHERE id = '__knowledge__'"), "1");

  for (const auto& [id, row] : sessions) {
    for (const auto& [col, value] : row) {
      if (col == "notes") continue;  // the column is gone
      auto cols = names(conn, "SELECT name FROM pragma_table_info('sessions')");
      // Apart from notes, a column that was filled before must still exist. Asserting it here
      // gives a clear message before the read below would try to select a column that is not
      // there.
      ASSERT_NE(std::find(cols.begin(), cols.end(), col), cols.end()) << col;
      EXPECT_EQ(read_value(conn, "sessions", col, id), value)
          << id << "." << col << " from version " << version;
    }
  }
  if (version >= 1 && version < 17) {
    // Sessions made before folders existed were put into the inbox, and keep that text.
    EXPECT_EQ(query_text(conn, "SELECT folder_id FROM sessions WHERE id = 's-meeting'"),
              "folder_inbox");
  }
  if (version >= 7) {
    // Files before 36 went through the rebuild of `sessions` with these rows in place.
    EXPECT_EQ(query_text(conn,
                         "SELECT group_concat(id || ':' || session_id || ':' || content, "
                         "',') FROM (SELECT * FROM session_artifacts ORDER BY id)"),
              "a1:s-meeting:summary text,a2:s-meeting:template text,"
              "a3:s-dictation:dictation summary");
  }
  if (version >= 42) {
    // The insert did not set writes or delivered_to, so they read as 0 and NULL. The ifnull is
    // needed because joining a NULL with || would turn the whole string into NULL.
    EXPECT_EQ(query_text(conn,
                         "SELECT answer || ':' || cached_tokens || ':' || writes || ':' || "
                         "ifnull(delivered_to, 'null') FROM routine_runs"),
              "done:12:0:null");
  }
  if (version >= 45) {
    EXPECT_EQ(query_text(conn, "SELECT dedup_key FROM routine_deliveries"), "r1:m1");
  }

  // The upgraded rows read back through the store.
  if (version >= 1) {
    auto s = db.get_session("s-meeting");
    ASSERT_TRUE(s) << s.error().full_message();
    // The first assertion covers the call and this one the row: a session that is not found is a
    // successful result without a value, as for the deleted s-memo below.
    ASSERT_TRUE(*s);
    EXPECT_EQ((*s)->title, "Title of s-meeting");
    EXPECT_FALSE((*s)->notes);
    EXPECT_FALSE(*db.get_session("s-memo"));
  }
}

// 0 has no sessions to carry over, 16 is the last version before folder ids are filled in here, 35
// and 36 lie on both sides of the rebuild of sessions, and 45 is one step short of the current
// version.
INSTANTIATE_TEST_SUITE_P(Versions, UpgradeTest, ::testing::Values(0u, 16u, 30u, 35u, 36u, 45u));

// SQLite accepts a file of zero length as an empty database whose user_version is 0, so the start
// runs all the steps instead of reporting an error.
TEST_F(DbTest, EmptyFileIsTreatedAsVersionZero) {
  fs::create_directories(root());
  vellumio::testing::write_file(db_file(), "");
  MeetingDatabase db = init_db();
  EXPECT_EQ(*db.get_connection()->user_version(), 46u);
}

}  // namespace
}  // namespace vellumio::db::testing
