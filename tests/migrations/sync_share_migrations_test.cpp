// The cloud-sync bookkeeping of older databases moved into the cache files: the sync queue, the
// sync state and the share links, each built beside the cache and moved in only when complete.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "migration_fixture.h"
#include "migrations/cache_target.h"
#include "migrations/phase9_share_links.h"
#include "migrations/phase9_sync_queue.h"
#include "migrations/phase9_sync_state.h"
#include "util/log.h"
#include "vault/share_links.h"
#include "vault/sync_state.h"

namespace vellumio::migrations {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::read_file;
using vellumio::testing::write_file;

using Migration = Result<size_t> (*)(const db::MeetingDatabase&, const ScopeResolver&);

// Pairs one migration with the cache file it writes, so that the rules shared by the three are
// checked in one loop: an existing target, missing legacy tables, a failing row, a broken scope or
// connection. The name serves as the trace label that tells which migration a failed check belongs
// to.
struct Target {
  const char* name;
  Migration run;
  const char* file;
};
// The order counts: the midway-failure test reads its expected error texts by the same index, so a
// row added or moved here needs the same change in that list.
const Target kTargets[] = {{"queue", phase9_sync_queue, "sync-queue.jsonl"},
                           {"state", phase9_sync_state, "sync-state.json"},
                           {"links", phase9_share_links, "share-links.json"}};

// "legacy_boom(x)": x itself, except that once armed it fails for the value 'boom'. Registered
// for every connection of the process, so that a legacy table can hold a column whose reading
// fails at a chosen row after the rows before it were handed out.
std::atomic<bool> boom_armed{false};
// Passes its argument through unchanged, so a column built on it reads like the column it wraps
// until the flag is set.
void legacy_boom(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const unsigned char* text = sqlite3_value_text(argv[0]);
  // A NULL argument gives a null text pointer, which must be ruled out before the string_view is
  // built, as that would read through it. An armed NULL therefore still comes back as NULL.
  if (boom_armed && text && std::string_view(reinterpret_cast<const char*>(text)) == "boom") {
    // The length -1 makes SQLite read the message up to its terminating zero. Returning here keeps
    // the pass-through below from setting another result over the error.
    sqlite3_result_error(ctx, "the legacy disk gave out", -1);
    return;
  }
  sqlite3_result_value(ctx, argv[0]);
}
// Has the shape of an SQLite extension entry point, so sqlite3_auto_extension can run it on each
// connection as it opens. The result code is handed back because a failure here must make the
// opening fail.
int register_legacy_boom(sqlite3* db, char**, const sqlite3_api_routines*) {
  // SQLite accepts only deterministic functions in generated columns, so CREATE TABLE would be
  // refused without that flag.
  return sqlite3_create_function(db, "legacy_boom", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                 legacy_boom, nullptr, nullptr);
}

// The tables are not made in a common setup, because some tests need them missing and one needs
// its own column definitions.
class SyncShareMigrationTest : public testing::MigrationTest {
 protected:
  // The columns carry no constraints, which lets tests store a NULL or repeated sync_id. INTEGER
  // is only an affinity in SQLite, so a flag can also hold text such as 'yes'. Several INSERTs
  // give values by position and depend on this column order.
  void make_legacy_tables() {
    sql("CREATE TABLE sync_metadata (sync_id TEXT, session_id TEXT, last_synced_at TEXT, "
        "local_modified_at TEXT, remote_modified_at TEXT, local_etag TEXT, remote_etag TEXT);"
        "CREATE TABLE share_links (id TEXT, session_id TEXT, slug TEXT, object_key TEXT, "
        "include_summary INTEGER, include_transcript INTEGER, include_notes INTEGER, "
        "include_actions INTEGER, include_decisions INTEGER, include_speakers INTEGER, "
        "include_audio INTEGER, expires_at TEXT, created_at TEXT, revoked_at TEXT);"
        "CREATE TABLE note_share_links (id TEXT, note_id TEXT, slug TEXT, object_key TEXT, "
        "expires_at TEXT, created_at TEXT, revoked_at TEXT);");
  }
  // Looks for the folder itself, so an emptied scratch folder that was not removed still counts as
  // left over.
  bool scratch_left() const { return fs::exists(cache() / kScratchFolder); }
};

// Runs two migrations over the same four rows. Both report 3, the number of readable rows: the
// queue keeps a line for each of them, while the state, keyed by sync_id, ends with two entries.
TEST_F(SyncShareMigrationTest, SyncRowsBecomeFinishedUploadsAndStateEntries) {
  make_legacy_tables();
  sql("INSERT INTO sync_metadata VALUES "
      "('sync-1', 's1', NULL, NULL, NULL, NULL, NULL),"
      "('sync-2', 's2', '2026-01-02T00:00:00Z', 'lm', 'rm', 'le', 'etag-2'),"
      "(NULL, 's3', NULL, NULL, NULL, NULL, NULL),"
      "('sync-2', 's4', NULL, NULL, NULL, NULL, NULL)");
  log::CaptureSink logs;
  // An error turns into 99, a count no case here expects, so a failed run shows up as a plain
  // mismatch.
  EXPECT_EQ(phase9_sync_queue(database(), scope()).value_or(99), 3u);
  // Lines follow the row order and leave out fields without a value. For the first sync-2 row the
  // one last_synced_at fills the created, updated and completed times, and of the two etags only
  // the remote one is carried over.
  EXPECT_EQ(
      read_file(cache() / "sync-queue.jsonl"),
      R"({"op_id":"sync-1","type":"upload","status":"done","attempts":1})"
      "\n"
      R"({"op_id":"sync-2","type":"upload","status":"done","created_at":"2026-01-02T00:00:00Z",)"
      R"("updated_at":"2026-01-02T00:00:00Z","completed_at":"2026-01-02T00:00:00Z",)"
      R"("attempts":1,"remote_etag":"etag-2"})"
      "\n"
      R"({"op_id":"sync-2","type":"upload","status":"done","attempts":1})"
      "\n");
  // The row with the NULL sync_id is the skipped one: it costs a warning, not the whole migration.
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "[phase9-t1] skipped 1 unreadable sync_metadata row(s)"));

  // The queue file written just before does not stop this run, since each migration looks for its
  // own target.
  EXPECT_EQ(phase9_sync_state(database(), scope()).value_or(99), 3u);
  // The later row of a key replaces the whole earlier entry.
  EXPECT_EQ(read_file(cache() / "sync-state.json"),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"files\": {\n"
            "    \"sync-1\": {\n"
            "      \"session_id\": \"s1\"\n"
            "    },\n"
            "    \"sync-2\": {\n"
            "      \"session_id\": \"s4\"\n"
            "    }\n"
            "  }\n"
            "}");
  // The sink holds the messages of both runs, so the t2 tag is what ties this warning to the
  // second one.
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "[phase9-t2] skipped 1 unreadable sync_metadata row(s)"));
  EXPECT_FALSE(scratch_left());
}

TEST_F(SyncShareMigrationTest, ShareLinksKeepTheirFlagsAndANoteLinkReplacesASessionLink) {
  make_legacy_tables();
  // The note link takes the slug 'shared' from l1 although its created_at is the earlier one, so
  // the date does not decide which link stays. Row l3 is unreadable because its first flag is
  // text.
  sql("INSERT INTO share_links VALUES "
      "('l1', 's1', 'shared', 'k1', 1, 0, 0, 0, 0, 0, 2, NULL, '2026-01-01', NULL),"
      "('l2', 's2', 'kept', 'k2', 0, 1, 1, 1, 1, 1, 0, '2026-02-01', '2026-01-02', '2026-01-03'),"
      "('l3', 's3', 'bad', 'k3', 'yes', 0, 0, 0, 0, 0, 0, NULL, '2026-01-03', NULL);"
      "INSERT INTO note_share_links VALUES ('n1', 'note-1', 'shared', 'k9', NULL, '2025-12-01', "
      "NULL)");
  log::CaptureSink logs;
  // Counts the rows read, l1, l2 and n1, and not the entries left, which are two after the
  // replacement.
  EXPECT_EQ(phase9_share_links(database(), scope()).value_or(99), 3u);
  auto links = vault::load_share_links(cache());
  ASSERT_TRUE(links);
  ASSERT_EQ(links->by_token.size(), 2u);
  const vault::ShareEntry& note = links->by_token.at("shared");
  EXPECT_EQ(note.kind, vault::ShareKind::kNote);
  EXPECT_EQ(note.target_id, "note-1");
  EXPECT_EQ(note.link_id, "n1");
  // Nine empty optionals: the note table has no include columns, and none of the replaced session
  // link's flags may leak into the note.
  EXPECT_EQ(note.include, (std::array<std::optional<bool>, 9>{}));
  const vault::ShareEntry& kept = links->by_token.at("kept");
  EXPECT_EQ(kept.kind, vault::ShareKind::kSession);
  EXPECT_EQ(kept.target_id, "s2");
  EXPECT_EQ(kept.expires_at, "2026-02-01");
  EXPECT_EQ(kept.revoked_at, "2026-01-03");
  // The seven legacy flags fill the first seven places in column order, here 0,1,1,1,1,1,0. The
  // last two places have no legacy column and stay unset, which is not the same as false.
  EXPECT_EQ(kept.include, (std::array<std::optional<bool>, 9>{false, true, true, true, true, true,
                                                              false, std::nullopt, std::nullopt}));
  // A false flag is written out, whereas an unset one is omitted, so the file keeps the
  // difference.
  EXPECT_NE(read_file(cache() / "share-links.json").find(R"("include_audio": false)"),
            std::string::npos);
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "[phase9-t3] skipped 1 unreadable share link row(s)"));

  // The session link that the note link replaced had include_audio 2: true.
  fs::remove(cache() / "share-links.json");
  // Both removals are needed before the second run: the old file would count as migrated, and the
  // note row would take the slug again.
  sql("DELETE FROM note_share_links");
  ASSERT_TRUE(phase9_share_links(database(), scope()));
  auto again = vault::load_share_links(cache());
  EXPECT_EQ(again->by_token.at("shared").include[6], true);
  EXPECT_EQ(again->by_token.at("shared").include[7], std::nullopt);
}

// The tables hold rows for each of the three migrations, so a count of 0 can only come from the
// target being there.
TEST_F(SyncShareMigrationTest, AnExistingTargetEvenEmptyCountsAsMigrated) {
  make_legacy_tables();
  sql("INSERT INTO sync_metadata VALUES ('sync-1', 's1', NULL, NULL, NULL, NULL, NULL);"
      "INSERT INTO note_share_links VALUES ('n1', 'note-1', 'x', 'k', NULL, '2026', NULL)");
  for (const Target& t : kTargets) {
    SCOPED_TRACE(t.name);
    // An empty file is not even valid JSON, which shows that existence decides and the content is
    // not looked at.
    write_file(cache() / t.file, "");
    EXPECT_EQ(t.run(database(), scope()).value_or(99), 0u);
    EXPECT_EQ(read_file(cache() / t.file), "");
  }
}

TEST_F(SyncShareMigrationTest, WithoutLegacyTablesTheCacheIsMadeAndNoFileWritten) {
  for (const Target& t : kTargets) {
    SCOPED_TRACE(t.name);
    // Removed on each pass, as the run before has created the folder again.
    fs::remove_all(cache());
    EXPECT_EQ(t.run(database(), scope()).value_or(99), 0u);
    EXPECT_TRUE(fs::is_directory(cache()));
    EXPECT_FALSE(fs::exists(cache() / t.file));
    EXPECT_FALSE(scratch_left());
  }
}

TEST_F(SyncShareMigrationTest, AFailureMidwayLeavesNoTargetAndTheNextRunStartsClean) {
  // A generated column that cannot be computed for the row 'boom' makes the query fail there,
  // after the rows before it were written.
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(register_legacy_boom));
  // Off while the tables are filled. The columns are VIRTUAL, so their values are computed on
  // reading and arming the flag afterwards still takes effect.
  boom_armed = false;
  // For "sync_id" this gives GENERATED ALWAYS AS (legacy_boom(sync_id)) VIRTUAL, to be put after a
  // column's type.
  auto boom = [](std::string_view column) {
    return fmt::format("GENERATED ALWAYS AS (legacy_boom({})) VIRTUAL", column);
  };
  // The two placeholders make remote_etag and expires_at the failing columns. A generated column
  // takes no value, so the INSERTs into those tables name their columns. The share_links row is
  // sound, which puts the links failure in the second table, after a session link was read.
  sql(fmt::format(
      "CREATE TABLE sync_metadata (sync_id TEXT, session_id TEXT, last_synced_at TEXT, "
      "local_modified_at TEXT, remote_modified_at TEXT, local_etag TEXT, remote_etag TEXT {});"
      "INSERT INTO sync_metadata (sync_id, session_id) VALUES ('sync-1', 's1'), ('boom', 's2');"
      "CREATE TABLE share_links (id TEXT, session_id TEXT, slug TEXT, object_key TEXT, "
      "include_summary INTEGER, include_transcript INTEGER, include_notes INTEGER, "
      "include_actions INTEGER, include_decisions INTEGER, include_speakers INTEGER, "
      "include_audio INTEGER, expires_at TEXT, created_at TEXT, revoked_at TEXT);"
      "INSERT INTO share_links VALUES ('l1', 's1', 'a', 'k', 0,0,0,0,0,0,0, NULL, '1', NULL);"
      "CREATE TABLE note_share_links (id TEXT, note_id TEXT, slug TEXT, object_key TEXT, "
      "expires_at TEXT {}, created_at TEXT, revoked_at TEXT);"
      "INSERT INTO note_share_links (id, note_id, slug, object_key, created_at) VALUES "
      "('boom', 'n', 'b', 'k', '2');",
      boom("sync_id"), boom("id")));
  boom_armed = true;
  // Matches kTargets by index. The first two migrations read the same table and so fail with the
  // same text.
  const char* contexts[] = {"query sync_metadata", "query sync_metadata", "query note_share_links"};
  for (size_t i = 0; i < std::size(kTargets); ++i) {
    const Target& t = kTargets[i];
    SCOPED_TRACE(t.name);
    // A scratch file left by an earlier failed run is not carried over.
    write_file(cache() / kScratchFolder / t.file / t.file, "left over\n");
    auto failed = t.run(database(), scope());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), contexts[i]);
    // A partial file here would count as migrated on the next run, and the remaining rows would
    // never be moved.
    EXPECT_FALSE(fs::exists(cache() / t.file));
    EXPECT_FALSE(scratch_left());
  }
  boom_armed = false;
  sql("DELETE FROM sync_metadata WHERE sync_id = 'boom'");
  // Planted anew, because the failed runs above cleared the scratch folder.
  write_file(cache() / kScratchFolder / "sync-queue.jsonl" / "sync-queue.jsonl", "left over\n");
  EXPECT_EQ(phase9_sync_queue(database(), scope()).value_or(99), 1u);
  // The remote_etag equals the sync_id because the disarmed function returns its argument. The
  // planted text must not appear before the line.
  EXPECT_EQ(
      read_file(cache() / "sync-queue.jsonl"),
      R"({"op_id":"sync-1","type":"upload","status":"done","attempts":1,"remote_etag":"sync-1"})"
      "\n");
  EXPECT_FALSE(scratch_left());
}

TEST_F(SyncShareMigrationTest, RowsWhoseTextIsNotUtf8AreSkippedLikeOtherUnreadableRows) {
  make_legacy_tables();
  // The cast keeps the byte ff as it is, and that byte occurs in no valid UTF-8 text.
  sql("INSERT INTO sync_metadata (sync_id, session_id) VALUES ('sync-1', 's1'), "
      "(CAST(x'ff' AS TEXT), 's2')");
  log::CaptureSink logs;
  EXPECT_EQ(phase9_sync_state(database(), scope()).value_or(99), 1u);
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "[phase9-t2] skipped 1 unreadable sync_metadata row(s)"));
}

TEST_F(SyncShareMigrationTest, ScopeAndConnectionFailuresFailWithTheirTexts) {
  // Building the database object over a broken scope succeeds; the failure appears when a
  // migration asks for a connection.
  const db::MeetingDatabase unreachable(broken_scope());
  for (const Target& t : kTargets) {
    SCOPED_TRACE(t.name);
    // Each call breaks one side only, so the text shows which side failed: here the database is
    // good and the scope is not.
    EXPECT_EQ(t.run(database(), broken_scope()).error().message(),
              "cache_root: Failed to resolve app data dir: no home");
    EXPECT_EQ(t.run(unreachable, scope()).error().message(), "get_connection");
  }
  // The folder has to go first, since a file cannot be written at the path of an existing
  // directory.
  fs::remove_all(cache());
  write_file(cache(), "a file in the way");
  EXPECT_EQ(phase9_sync_queue(database(), scope()).error().message(), "create cache dir");
}

// The writers on their own: what an existing store keeps and what a save replaces.
TEST(SyncStoreWriters, SavesReplaceOneEntryAndUnreadableStoresReadEmpty) {
  vellumio::testing::TempDir tmp;
  const fs::path cache = tmp.path();
  // Version 7 and the unknown key "odd" must not make the store unreadable, and the save of b
  // below must keep the version and entry a.
  write_file(cache / "sync-state.json",
             R"({"schema_version":7,"files":{"a":{"session_id":"s","local_etag":"x","odd":1}}})");
  vault::FileState b;
  b.session_id = "sb";
  ASSERT_TRUE(vault::save_sync_state(cache, "b", b));
  auto state = vault::load_sync_state(cache);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->schema_version, 7u);
  EXPECT_EQ(state->files.at("a").local_etag, "x");
  EXPECT_EQ(state->files.at("b"), b);

  // Text that is not JSON, an entry without its fields, and a valid document followed by more
  // text. One bad entry is enough to empty the whole store.
  for (const char* text : {"not json", R"({"schema_version":1,"files":{"a":{}}})",
                           R"({"schema_version":1,"files":{}} x)"}) {
    write_file(cache / "sync-state.json", text);
    // The fallback holds an entry "z", so an error would differ from the empty state expected here
    // and could not pass for it.
    EXPECT_EQ(vault::load_sync_state(cache).value_or(vault::SyncState{{}, {{"z", {}}}}),
              vault::SyncState{})
        << text;
  }
  write_file(cache / "share-links.json",
             R"({"schema_version":0,"by_token":{"t":{"kind":"Session","target_id":"s",)"
             R"("link_id":"l","object_key":"k","created_at":"c"}}})");
  EXPECT_EQ(vault::load_share_links(cache)->by_token.size(), 0u);
  vault::ShareEntry note;
  note.kind = vault::ShareKind::kNote;
  note.target_id = "n";
  note.link_id = "l";
  note.object_key = "k";
  note.created_at = "c";
  ASSERT_TRUE(vault::insert_share_entry(cache, "slug", note));
  // The unreadable store counted as empty, so the insert starts afresh: token "t" is gone and the
  // version is 1, not 0. Unset dates and flags are left out.
  EXPECT_EQ(read_file(cache / "share-links.json"),
            "{\n  \"schema_version\": 1,\n  \"by_token\": {\n    \"slug\": {\n"
            "      \"kind\": \"note\",\n      \"target_id\": \"n\",\n      \"link_id\": \"l\",\n"
            "      \"object_key\": \"k\",\n      \"created_at\": \"c\"\n    }\n  }\n}");
}

}  // namespace
}  // namespace vellumio::migrations
