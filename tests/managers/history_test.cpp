// The dictation history store: opening and schema adoption, saving with its WAV, pruning,
// the queries, toggling and deleting; and the dictation session row.
#include "managers/history/history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>

#include "db/connection.h"
#include "db/meeting_database.h"
#include "managers/transcription/dictation_runtime.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/wav.h"
#include "util/wire_json.h"
#include "vault/anon_adopt_rows.h"

namespace vellumio::managers {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::TempDir;

// A history manager over a temporary folder, with settings, clock and update counter under the
// test's control. The manager's callbacks read these members through `this`, so it is declared
// last: the others exist before it is built and outlive it. Changing `settings` or `clock` takes
// effect at the next callback.
struct Store {
  TempDir dir;
  settings::AppSettings settings;
  int64_t clock = 1'700'000'000;
  std::atomic<int> updates{0};
  HistoryManager manager{HistoryDeps{[this]() -> Result<fs::path> { return dir.path(); },
                                     [this] { return settings; }, [this] { ++updates; },
                                     [this] { return clock; }}};

  // A second connection to the manager's own database file, for preparing or inspecting it from
  // outside. The result is dereferenced unchecked, so the file must be openable.
  db::Connection raw() { return *db::Connection::open(dir / "history.db"); }
  std::vector<std::string> columns() {
    auto c = raw();
    auto st = *c.prepare("SELECT name FROM pragma_table_info('transcription_history')");
    std::vector<std::string> out;
    while (*st.step()) out.push_back(st.column_text(0));
    return out;
  }
  // The schema version is SQLite's `user_version`, a number in the file's header rather than a
  // table.
  uint32_t version() {
    auto c = raw();
    return *c.user_version();
  }
  // Saves one entry `age` seconds before the current clock.
  std::string save_at(int64_t ts, const std::string& text = "hi") {
    // `ts` is an absolute time in seconds, not an age. The clock is moved because the row's
    // timestamp and the file name both come from it, and put back so that later age checks measure
    // from the original time. Saving also prunes by the settings in force, so tests that need old
    // rows to survive choose kNever first.
    const int64_t keep = clock;
    clock = ts;
    auto name =
        manager.save_transcription(std::vector<float>(10, 0.1f), text, std::nullopt, std::nullopt);
    clock = keep;
    EXPECT_TRUE(name) << name.error().message();
    return name ? *name : "";
  }
};

TEST(HistoryStore, TheFirstStepIsTheExactLegacyStatement) {
  // Length and both ends together pin the statement, whitespace included: even a changed
  // indentation in the SQL alters the 312.
  EXPECT_EQ(kHistoryCreateTable.size(), 312u);
  EXPECT_TRUE(kHistoryCreateTable.starts_with(
      "CREATE TABLE IF NOT EXISTS transcription_history (\n            id INTEGER"));
  EXPECT_TRUE(kHistoryCreateTable.ends_with("TEXT NOT NULL\n        );"));
}

TEST(HistoryStore, OpeningBringsEveryKindOfFileToVersionThree) {
  const std::vector<std::string> all = {
      "id",    "file_name",          "timestamp",           "saved",
      "title", "transcription_text", "post_processed_text", "post_process_prompt"};
  struct Case {
    const char* what;
    // Runs on a plain connection before the manager opens the file. An ASSERT in here leaves just
    // the lambda; the failure is recorded, but the loop goes on with the case.
    std::function<void(db::Connection&)> prepare;
    std::string error;  // empty: opens
    std::string log;    // a line the opening writes
  };
  // The tracking table of the older migration scheme, with one row per step and a success flag.
  const std::string legacy =
      "CREATE TABLE _shell_sql_migrations (version INTEGER, success BOOLEAN);";
  const Case cases[] = {
      {"new", [](db::Connection&) {}, "", "migrated from version 0 to 3"},
      {"version 1",
       [](db::Connection& c) {
         // The first step alone, plus one row, so the upgrade has data to carry over. The two
         // columns added later must read as empty for that row.
         ASSERT_TRUE(c.execute_batch(kHistoryCreateTable));
         ASSERT_TRUE(
             c.execute_batch("INSERT INTO transcription_history (file_name, timestamp, "
                             "title, transcription_text) VALUES ('a.wav', 5, 't', 'x');"));
         ASSERT_TRUE(c.set_user_version(1));
       },
       "", "migrated from version 1 to 3"},
      {"legacy steps 1-3 at version 0",
       [&](db::Connection& c) {
         // The schema is already complete but `user_version` is still 0. The three successful rows
         // have to be turned into version 3; running the steps again would try to add columns that
         // exist.
         ASSERT_TRUE(c.execute_batch(kHistoryCreateTable));
         ASSERT_TRUE(c.execute_batch(
             "ALTER TABLE transcription_history ADD COLUMN post_processed_text TEXT;"
             "ALTER TABLE transcription_history ADD COLUMN post_process_prompt TEXT;" +
             legacy + "INSERT INTO _shell_sql_migrations VALUES (1, 1), (2, 1), (3, 1);"));
       },
       "", "Migration tracking converted: user_version set to 3"},
      {"legacy table at version 2",
       [&](db::Connection& c) {
         // Here the number and the old table disagree: version 2 against three successes. The
         // non-zero number wins, so step 3 still runs and adds `post_process_prompt`. Trusting the
         // table would leave that column out.
         ASSERT_TRUE(c.execute_batch(kHistoryCreateTable));
         ASSERT_TRUE(c.execute_batch(
             "ALTER TABLE transcription_history ADD COLUMN post_processed_text TEXT;" + legacy +
             "INSERT INTO _shell_sql_migrations VALUES (1, 1), (2, 1), (3, 1);"));
         ASSERT_TRUE(c.set_user_version(2));
       },
       "", "migrated from version 2 to 3"},
      {"legacy table without successes over existing columns",
       [&](db::Connection& c) {
         // The single tracked step failed, so it does not count and migration starts from 0. The
         // create statement passes because of its IF NOT EXISTS, then adding the existing column
         // fails, and that error has to reach the caller.
         ASSERT_TRUE(c.execute_batch(kHistoryCreateTable));
         ASSERT_TRUE(c.execute_batch(
             "ALTER TABLE transcription_history ADD COLUMN post_processed_text TEXT;" + legacy +
             "INSERT INTO _shell_sql_migrations VALUES (1, 0);"));
       },
       "duplicate column name: post_processed_text", ""},
      {"version 4", [](db::Connection& c) { ASSERT_TRUE(c.set_user_version(4)); }, "newer", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Store s;
    {
      // The inner scope closes this connection before the manager opens the same file.
      auto conn = s.raw();
      c.prepare(conn);
    }
    log::CaptureSink logs;
    // This first query makes the manager open and upgrade the file, with the log sink already in
    // place to catch the line.
    auto entries = s.manager.get_history_entries();
    if (!c.error.empty()) {
      ASSERT_FALSE(entries);
      EXPECT_NE(entries.error().full_message().find(c.error), std::string::npos)
          << entries.error().full_message();
      continue;
    }
    ASSERT_TRUE(entries) << entries.error().full_message();
    EXPECT_EQ(s.version(), 3u);
    // Compares order as well as names, so files that reach version 3 by different routes must end
    // up with the same column layout.
    EXPECT_EQ(s.columns(), all);
    EXPECT_TRUE(logs.contains(c.log)) << c.log;
    if (std::string(c.what) == "version 1") {
      ASSERT_EQ(entries->size(), 1u);
      EXPECT_FALSE((*entries)[0].post_processed_text);
      EXPECT_FALSE((*entries)[0].post_process_prompt);
    }
    if (std::string(c.what).starts_with("legacy steps"))
      EXPECT_FALSE(logs.contains("migrated from version"));  // nothing ran
  }
}

TEST(HistoryStore, SavingWritesTheWavAndTheRowAndAnnounces) {
  Store s;
  // Keeps pruning out of the way: the counts and ids below depend on all three entries staying.
  s.settings.recording_retention_period = settings::RecordingRetentionPeriod::kNever;
  auto name = s.manager.save_transcription(std::vector<float>{1.5f, -1.5f, 0.5f}, "raw", "polished",
                                           "tpl-1");
  ASSERT_TRUE(name) << name.error().message();
  EXPECT_EQ(*name, "vellumio-1700000000.wav");
  auto wav = wav::read_wav_f32(s.dir / "recordings" / *name);
  ASSERT_TRUE(wav);
  ASSERT_EQ(wav->samples.size(), 3u);
  // Samples are scaled by 32767 and then cut to the 16-bit range. 1.5 becomes 49150.5 and is held
  // at 32767, -1.5 is held at -32768, and 0.5 becomes 16383.5, which is truncated to 16383. The
  // reader divides by 32768, hence the factor here.
  EXPECT_FLOAT_EQ(wav->samples[0] * 32768.0f, 32767.0f);
  EXPECT_FLOAT_EQ(wav->samples[1] * 32768.0f, -32768.0f);
  EXPECT_FLOAT_EQ(wav->samples[2] * 32768.0f, 16383.0f);
  EXPECT_EQ(s.updates.load(), 1);

  // The same second again: a second file, not a replaced one; no samples still gives a file.
  auto second = s.manager.save_transcription({}, "again", std::nullopt, std::nullopt);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, "vellumio-1700000000-2.wav");
  EXPECT_TRUE(fs::exists(s.dir / "recordings" / *name));
  // 44 bytes are a WAV header with no sample data.
  EXPECT_EQ(fs::file_size(s.dir / "recordings" / *second), 44u);

  auto all = s.manager.get_history_entries();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  // Equal timestamps have no order among themselves: look the first up by its id.
  const nlohmann::ordered_json j = **s.manager.get_entry_by_id(1);
  // `ordered_json` keeps insertion order, so comparing the dumps fixes the order of the keys too,
  // not just their values.
  EXPECT_EQ(j.dump(), nlohmann::ordered_json({{"id", 1},
                                              {"file_name", "vellumio-1700000000.wav"},
                                              {"timestamp", 1700000000},
                                              {"saved", false},
                                              {"title", history_title(1700000000)},
                                              {"transcription_text", "raw"},
                                              {"post_processed_text", "polished"},
                                              {"post_process_prompt", "tpl-1"}})
                          .dump());
  // One second later, so that the newest entry is unambiguous; the first two share a timestamp.
  s.clock += 1;
  s.save_at(s.clock, "newest");
  auto latest = s.manager.get_latest_entry();
  ASSERT_TRUE(latest && *latest);
  EXPECT_EQ((*latest)->transcription_text, "newest");
  // An unknown id is a successful lookup with no entry, not an error, hence the two levels to
  // unwrap.
  EXPECT_FALSE((*s.manager.get_entry_by_id(99)).has_value());
  EXPECT_EQ(s.manager.get_recent_entries(0)->size(), 0u);
  EXPECT_EQ(s.manager.get_recent_entries(1)->front().transcription_text, "newest");
  // A limit above the number of rows returns the three there are.
  EXPECT_EQ(s.manager.get_recent_entries(9)->size(), 3u);
}

TEST(HistoryStore, TitlesInEnglishWithPaddedDayAndHour) {
  // Titles use local time, so the zone is fixed to get constant texts. `tzset` makes the C library
  // take up the changed variable.
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(history_title(1700000000), "November 14, 2023 - 10:13PM");
  // Day and hour are padded with a space to two places, which gives the double spaces in "November
  // 3" and "-  9:00AM". Midnight is written as 12 AM.
  EXPECT_EQ(history_title(1699002000), "November  3, 2023 -  9:00AM");
  EXPECT_EQ(history_title(1698796800), "November  1, 2023 - 12:00AM");
}

TEST(HistoryStore, Pruning) {
  using P = settings::RecordingRetentionPeriod;
  {
    // Count: six unsaved and two old saved entries, limit 5 → the oldest unsaved goes.
    Store s;
    // Without this, the saves in the loop could already prune. The limit is switched on once the
    // eight rows are there.
    s.settings.recording_retention_period = P::kNever;
    std::vector<std::string> names;
    for (int i = 0; i < 8; ++i) names.push_back(s.save_at(1'000 + i));
    // Ids follow the order of saving in a fresh database: 1 and 2 become saved, 3 to 8 stay
    // unsaved. Saved entries do not use up the limit, so of the six unsaved ones just id 3, whose
    // file is names[2], is over it, and 8 - 1 = 7 remain.
    ASSERT_TRUE(s.manager.toggle_saved_status(1));
    ASSERT_TRUE(s.manager.toggle_saved_status(2));
    s.settings.recording_retention_period = P::kPreserveLimit;
    s.settings.history_limit = 5;
    ASSERT_TRUE(s.manager.cleanup_old_entries());
    auto left = *s.manager.get_history_entries();
    EXPECT_EQ(left.size(), 7u);
    EXPECT_FALSE(fs::exists(s.dir / "recordings" / names[2]));
    for (const auto& e : left) EXPECT_NE(e.id, 3);
    // Limit 0: the entry just saved goes too, and the save is still announced.
    s.settings.history_limit = 0;
    // Counted as a difference, because the earlier saves have already announced themselves.
    const int before = s.updates.load();
    const std::string name = s.save_at(2'000);
    EXPECT_EQ(s.updates.load(), before + 1);
    EXPECT_FALSE(fs::exists(s.dir / "recordings" / name));
    EXPECT_EQ(s.manager.get_history_entries()->size(), 2u);  // the saved ones
  }
  {
    // Age: two weeks exactly stays, a second older goes.
    Store s;
    s.settings.recording_retention_period = P::kNever;
    // Two weeks are 14 * 86'400 = 1'209'600 seconds. The entry at exactly that age is kept, so the
    // comparison at the cutoff must stay strict.
    s.save_at(s.clock - 1'209'600, "edge");
    s.save_at(s.clock - 1'209'601, "older");
    s.settings.recording_retention_period = P::kWeeks2;
    ASSERT_TRUE(s.manager.cleanup_old_entries());
    auto left = *s.manager.get_history_entries();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].transcription_text, "edge");
    // Never deletes nothing, whatever the limit.
    s.settings.recording_retention_period = P::kNever;
    s.settings.history_limit = 0;
    ASSERT_TRUE(s.manager.cleanup_old_entries());
    EXPECT_EQ(s.manager.get_history_entries()->size(), 1u);
  }
}

TEST(HistoryStore, ToggleAndDelete) {
  Store s;
  s.settings.recording_retention_period = settings::RecordingRetentionPeriod::kNever;
  const std::string name = s.save_at(s.clock);
  ASSERT_TRUE(s.manager.toggle_saved_status(1));
  EXPECT_TRUE((*s.manager.get_entry_by_id(1))->saved);
  ASSERT_TRUE(s.manager.toggle_saved_status(1));
  EXPECT_FALSE((*s.manager.get_entry_by_id(1))->saved);
  // Toggling an unknown id is an error, while deleting one below succeeds.
  EXPECT_EQ(s.manager.toggle_saved_status(99).error().message(), "Query returned no rows");

  const int before = s.updates.load();
  ASSERT_TRUE(s.manager.delete_entry(99));  // unknown: fine, still announced
  EXPECT_EQ(s.updates.load(), before + 1);
  // Deleting has to cope with a missing recording: the row still goes, and no error is logged.
  fs::remove(s.dir / "recordings" / name);  // the audio is already gone
  log::CaptureSink logs;
  ASSERT_TRUE(s.manager.delete_entry(1));
  EXPECT_FALSE(logs.contains(log::Level::error, "Failed to delete"));
  EXPECT_TRUE(s.manager.get_history_entries()->empty());
}

// Deleting a history entry, and trimming the history, take the dictation's session row (with
// its artifacts) out of "meetings.db" too; the WAV goes after the rows. Rows saved before they
// named their history file are found by their text and time.
TEST(HistoryStore, DeletingAndTrimmingLeaveNoTraceOfTheDictation) {
  Store s;
  s.settings.recording_retention_period = settings::RecordingRetentionPeriod::kNever;
  // Created in the same folder as the history, which is where the history manager looks for it
  // when it deletes.
  auto meetings = db::MeetingDatabase::init([&s]() -> Result<fs::path> { return s.dir.path(); });
  ASSERT_TRUE(meetings);
  struct Dictation {
    std::string text;
    int64_t at;    // seconds, the history row's time and the session's end
    bool linked;   // the session row names its history file
    bool trimmed;  // among the oldest, which the limit takes
  };
  const Dictation dictations[] = {
      {"first secret words", 1'000, true, true},
      {"second secret words", 1'010, false, true},  // a row from before the link
      {"third secret words", 1'020, true, false},   // deleted by hand
      {"fourth kept words", 1'030, true, false},
  };
  std::vector<std::string> names;
  for (const Dictation& d : dictations) {
    names.push_back(s.save_at(d.at, d.text));
    // Starts two seconds before its end, in milliseconds: the row at 1'000 s starts at 998'000 and
    // gets the id dictation-998000. Ending at the history row's own time is what lets an unlinked
    // session be matched by text and time.
    DictationSessionInput in{d.text, "m", std::nullopt, d.at * 1000 - 2000};
    if (d.linked) in.history_file_name = names.back();
    const auto end = std::chrono::system_clock::time_point(std::chrono::seconds(d.at));
    ASSERT_TRUE(meetings->insert_session(build_dictation_session(in, end, end)));
    auto conn = *meetings->get_connection();
    // An artifact holding the dictated words, tied to the session by id. It has to vanish along
    // with the session row.
    ASSERT_TRUE(
        conn.execute("INSERT INTO session_artifacts (id, session_id, kind, content) VALUES "
                     "(?1, ?2, 'polish', ?3)",
                     "a-" + names.back(), "dictation-" + std::to_string(in.started_at_ms), d.text));
  }
  // A dictation with the same words long before: not the history row's.
  const auto long_ago = std::chrono::system_clock::time_point(std::chrono::seconds(100));
  // A decoy: it shares its text with the unlinked second dictation but ends at 100 s instead of
  // 1'010 s. Matching by text alone would delete it too.
  ASSERT_TRUE(meetings->insert_session(build_dictation_session(
      {"second secret words", "m", std::nullopt, 90'000}, long_ago, long_ago)));

  // Counts where a text still occurs: session rows whose metadata contain it plus artifacts equal
  // to it. An untouched dictation gives 1 + 1 = 2. The decoy is left out, since it would otherwise
  // make the second dictation count 3.
  auto traces = [&](const std::string& text) {
    auto conn = *meetings->get_connection();
    auto st = *conn.prepare(
        "SELECT (SELECT COUNT(*) FROM sessions WHERE metadata LIKE '%' || ?1 || '%' AND id != "
        "'dictation-90000') + (SELECT COUNT(*) FROM session_artifacts WHERE content = ?1)");
    EXPECT_TRUE(st.bind(1, text));
    EXPECT_TRUE(*st.step());
    return st.column_int64(0);
  };
  for (const Dictation& d : dictations) EXPECT_EQ(traces(d.text), 2) << d.text;

  // Retention is still kNever here, so this removes the third dictation alone. The limit of 1 then
  // applies to entries 1, 2 and 4 and keeps the newest, 4.
  ASSERT_TRUE(s.manager.delete_entry(3));
  s.settings.recording_retention_period = settings::RecordingRetentionPeriod::kPreserveLimit;
  s.settings.history_limit = 1;
  ASSERT_TRUE(s.manager.cleanup_old_entries());

  for (size_t i = 0; i < std::size(dictations); ++i) {
    // Index 2 is id 3, deleted by hand above; the trimmed ones went through the limit. Both routes
    // must clear rows, artifacts and recording alike.
    const bool gone = dictations[i].trimmed || i == 2;
    SCOPED_TRACE(dictations[i].text);
    EXPECT_EQ(traces(dictations[i].text), gone ? 0 : 2);
    EXPECT_EQ(fs::exists(s.dir / "recordings" / names[i]), !gone);
  }
  EXPECT_EQ(s.manager.get_history_entries()->size(), 1u);
  // The decoy has survived the removal of its namesake.
  EXPECT_TRUE(*meetings->get_session("dictation-90000"));

  // Without a meetings database beside the history, deleting works as before.
  fs::remove(s.dir / "meetings.db");
  ASSERT_TRUE(s.manager.delete_entry(4));
  EXPECT_TRUE(s.manager.get_history_entries()->empty());
  // Deleting must not create an empty meetings database as a side effect of looking for one.
  EXPECT_FALSE(fs::exists(s.dir / "meetings.db"));
}

// Dictations made while signed out move into the user's history at sign-in: one deleted
// afterwards is in no database, and its recording is gone. A recording the user already has
// under the same name is kept; the adopted one takes a free name and its rows follow.
TEST(HistoryStore, SignedOutDictationsAreAdoptedAndThenDeletedEverywhere) {
  TempDir base;
  const fs::path anon = base / "users" / "anon";
  const fs::path user = base / "users" / "u1";
  fs::create_directories(anon);
  fs::create_directories(user / "recordings");
  int64_t clock = 1'700'000'000;
  // `root` is captured by value because the manager keeps the callback after this lambda has
  // returned. The clock is captured by reference, so both managers follow the same time.
  auto manager_of = [&](fs::path root) {
    return HistoryManager(HistoryDeps{[root]() -> Result<fs::path> { return root; },
                                      [] { return settings::AppSettings{}; }, [] {},
                                      [&clock] { return clock; }});
  };
  HistoryManager signed_out = manager_of(anon);
  auto anon_meetings = db::MeetingDatabase::init([&]() -> Result<fs::path> { return anon; });
  ASSERT_TRUE(anon_meetings);
  std::vector<std::string> names;
  for (const char* text : {"the secret words", "words to keep"}) {
    // Moves on by a second for each dictation, which gives the recordings different names and the
    // sessions different start times, and so different ids.
    ++clock;
    auto name = signed_out.save_transcription(std::vector<float>(10, 0.1f), text, std::nullopt,
                                              std::nullopt);
    ASSERT_TRUE(name) << name.error().message();
    names.push_back(*name);
    DictationSessionInput in{text, "m", std::nullopt, clock * 1000 - 2000};
    in.history_file_name = *name;
    const auto end = std::chrono::system_clock::time_point(std::chrono::seconds(clock));
    ASSERT_TRUE(anon_meetings->insert_session(build_dictation_session(in, end, end)));
  }
  // Occupies the first recording's name in the user's folder, which forces the adoption to choose
  // another.
  vellumio::testing::write_file(user / "recordings" / names[0], "the user's own");

  // Sign-in: the session rows, then the history.
  ASSERT_TRUE(vault::adopt_anonymous_sessions(anon, user, "u1"));
  auto moved = adopt_anonymous_history(anon, user);
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(*moved, 2u);
  // Running the adoption again is harmless: it succeeds and reports 0 moved.
  EXPECT_EQ(*adopt_anonymous_history(anon, user), 0u);  // nothing left to move
  EXPECT_TRUE(signed_out.get_history_entries()->empty());

  HistoryManager signed_in = manager_of(user);
  auto entries = *signed_in.get_history_entries();
  ASSERT_EQ(entries.size(), 2u);
  // Looked up by text, because the file name changes on the way and the id in the user's database
  // is not known beforehand.
  const auto secret = std::find_if(entries.begin(), entries.end(), [](const HistoryEntry& e) {
    return e.transcription_text == "the secret words";
  });
  ASSERT_NE(secret, entries.end());
  EXPECT_NE(secret->file_name, names[0]);  // a free name beside the user's own file
  EXPECT_TRUE(fs::exists(user / "recordings" / secret->file_name));
  ASSERT_TRUE(signed_in.delete_entry(secret->id));

  // Adds up the matching history rows and session rows below one root. A database file that does
  // not exist counts as holding nothing, and it is skipped before opening so that the check itself
  // does not create it.
  auto traces = [](const fs::path& root, const std::string& text) {
    int64_t n = 0;
    for (const char* file : {"history.db", "meetings.db"}) {
      if (!fs::exists(root / file)) continue;
      auto conn = *db::Connection::open(root / file);
      const std::string sql = std::string(file) == "history.db"
                                  ? "SELECT COUNT(*) FROM transcription_history WHERE "
                                    "transcription_text = ?1"
                                  : "SELECT COUNT(*) FROM sessions WHERE metadata LIKE '%' || ?1 "
                                    "|| '%'";
      auto st = *conn.prepare(sql);
      EXPECT_TRUE(st.bind(1, text));
      EXPECT_TRUE(*st.step());
      n += st.column_int64(0);
    }
    return n;
  };
  for (const fs::path& root : {anon, user}) {
    EXPECT_EQ(traces(root, "the secret words"), 0) << root;
  }
  // The other dictation is untouched: one history row and one session row.
  EXPECT_EQ(traces(user, "words to keep"), 2);
  EXPECT_FALSE(fs::exists(user / "recordings" / secret->file_name));
  EXPECT_FALSE(fs::exists(anon / "recordings" / names[0]));
  // Deleting the adopted entry must remove the file under its new name, not the user's file under
  // the old one.
  EXPECT_EQ(vellumio::testing::read_file(user / "recordings" / names[0]), "the user's own");
}

TEST(DictationSession, TheRowOfADictation) {
  using namespace std::chrono;
  // 2.5 s after the start given below, which yields the duration. `created` lies a further
  // millisecond on, so a mix-up of the two times would show in the texts.
  const auto ended = system_clock::time_point(milliseconds(1'700'000'002'500));
  const auto created = system_clock::time_point(milliseconds(1'700'000'002'501));
  auto s = build_dictation_session({"raw words", "parakeet-v3", std::nullopt, 1'700'000'000'000},
                                   ended, created);
  EXPECT_EQ(s.id, "dictation-1700000000000");
  // Fractions of a second appear when there are some: the start has none, the end has .500.
  EXPECT_EQ(s.started_at, "2023-11-14T22:13:20+00:00");
  EXPECT_EQ(s.ended_at, "2023-11-14T22:13:22.500+00:00");
  EXPECT_DOUBLE_EQ(*s.duration_seconds, 2.5);
  EXPECT_EQ(s.kind, db::SessionKind::kDictation);
  EXPECT_EQ(s.capture_mode, db::CaptureMode::kMicrophone);
  EXPECT_EQ(s.provider_policy, db::ProviderPolicy::kLocalOnly);
  EXPECT_EQ(s.content_type, "dictation");
  EXPECT_EQ(s.sample_rate, 16000);
  EXPECT_EQ(s.channels, 1);
  EXPECT_EQ(s.stt_provider, "parakeet-v3");
  // With no history file set, the metadata has no key for it at all, while the missing processed
  // text is written as null.
  EXPECT_EQ(*s.metadata, R"({"raw_text":"raw words","post_processed_text":null})");
  EXPECT_EQ(s.created_at, "2023-11-14T22:13:22.501+00:00");
  EXPECT_EQ(s.updated_at, s.created_at);
  EXPECT_FALSE(s.audio_path);
  // A start outside the representable range takes the end time.
  auto far = build_dictation_session({"x", "m", "y", INT64_MAX}, ended, created);
  EXPECT_EQ(far.started_at, far.ended_at);
}

TEST(DictationSession, ASecondSaveWithTheSameStartIsOnlyLogged) {
  TempDir dir;
  auto db = db::MeetingDatabase::init([p = dir.path()]() -> Result<fs::path> { return p; });
  ASSERT_TRUE(db);
  const DictationSessionInput in{"raw", "m", "done", 1'700'000'000'000};
  log::CaptureSink logs;
  // Returns no result, so a failure can be seen in the log and nowhere else.
  save_dictation_session(*db, in);
  EXPECT_TRUE(
      logs.contains(log::Level::debug, "Saved dictation session 'dictation-1700000000000'"));
  // The id is derived from the start time, so the second insert meets an existing id. It is
  // refused and logged once, and the first row stays readable.
  save_dictation_session(*db, in);
  EXPECT_EQ(logs.count("Failed to save dictation session: "), 1u);
  auto row = db->get_session("dictation-1700000000000");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ(*(*row)->metadata, R"({"raw_text":"raw","post_processed_text":"done"})");

  DictationSessionInput named{"raw", "m", std::nullopt, 1'700'000'001'000};
  // The link to the recording is added as the last key of the metadata. Deleting a history entry
  // finds the session through it.
  named.history_file_name = "vellumio-1700000001.wav";
  save_dictation_session(*db, named);
  EXPECT_EQ(
      *(*db->get_session("dictation-1700000001000"))->metadata,
      R"({"raw_text":"raw","post_processed_text":null,"history_file_name":"vellumio-1700000001.wav"})");
}

}  // namespace
}  // namespace vellumio::managers
