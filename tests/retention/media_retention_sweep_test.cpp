/*
 * Runs retention passes against a fake clock, a temporary vault and a database, then checks which
 * media files remain, what the summary counts and which lines reach the log. The fixture's helpers
 * put meetings and recordings on disk, write_index() publishes the collected meeting list to the
 * cache folder, and context() ties the sweep to the fixture's own members. Tests can therefore
 * change the retention period, the active session or the clock between passes. Media have to be
 * confirmed as uploaded before a pass deletes them, so most tests call confirm_uploads() after
 * creating files. The RetentionLoop tests drive the periodic loop itself and count passes through
 * get_settings.
 */
#include "media_retention_sweep/media_retention_sweep.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "util/log.h"
#include "util/worker_pool.h"
#include "vault/cache/meetings_index.h"
#include "vault/eviction_fixture.h"
#include "vault/media/eviction.h"
#include "vault/notes/recording_note.h"

namespace vellumio::media_retention_sweep {
namespace {
namespace fs = std::filesystem;
using vault::testing::touch;

// The fake clock reads 2023-11-14T22:13:20Z; one day of retention puts the cut-off here.
constexpr const char* kCutoff = "2023-11-13T22:13:20Z";
constexpr const char* kSecondBefore = "2023-11-13T22:13:19Z";
constexpr const char* kFakeNow = "2023-11-14T22:13:20Z";

// Answers from a public field, so a test can change what is being recorded between two passes over
// the same context.
class FakeSessionManager : public ActiveRecordingSource {
 public:
  Result<std::optional<std::string>> get_active_recording() override { return answer; }
  // Holds one of three answers: an error (state unknown), a value holding an id (that session is
  // recording) or a value holding nothing (no recording). The default is the last one, so passes
  // go ahead unless a test says otherwise.
  Result<std::optional<std::string>> answer = std::optional<std::string>();
};

class SweepTest : public vault::testing::EvictionTest {
 protected:
  // The context keeps raw pointers to fixture members and a lambda over this, so it must not
  // outlive the test. days_ is read when get_settings is called, not when the context is built.
  SweepContext context() {
    SweepContext ctx;
    ctx.get_settings = [this] {
      settings::AppSettings s;
      s.media_retention_days = days_;
      return s;
    };
    ctx.database = &db_;
    ctx.session_manager = &sessions_;
    ctx.user_scope = resolver();
    ctx.clock = &clock_;
    return ctx;
  }

  // A meeting with one media file in folder "<id>", listed in the meetings index at `dir`
  // (its own folder by default). Returns the media file.
  fs::path add_indexed_meeting(const std::string& id, const std::string& started_at,
                               std::optional<fs::path> dir = std::nullopt) {
    // The database row and the index entry are separate records of one meeting. Eviction needs
    // both: an entry without a row is examined and then skipped.
    add_meeting(id, id, started_at);
    vault::cache::MeetingSummary m;
    m.id = id;
    m.path = dir.value_or(folder(id));
    m.started_at = m.ended_at = started_at;
    // Collected in memory; the sweep sees nothing of it until write_index() puts the list on disk.
    index_.meetings.push_back(m);
    return touch(m.path / "video.mp4");
  }
  // Call this after the last meeting is added. The ASSERT needs a void function and leaves just
  // this helper, so the calling test carries on after a failure.
  void write_index() {
    index_.rebuilt_at = kFakeNow;
    index_.vault_root = vault_root();
    auto r = vault::cache::write_meetings_index(cache_root(), index_);
    ASSERT_TRUE(r) << r.error().full_message();
  }
  // A recording note in "folders/Recordings/<id>" with one media file; returns that file.
  fs::path add_recording(const std::string& id, const std::string& recorded_at,
                         std::optional<std::string> evicted_at = std::nullopt) {
    fs::path dir = folder("Recordings/" + id);
    vault::RecordingFrontmatter fm;
    fm.display_name = id;
    fm.recorded_at = recorded_at;
    fm.media = "audio";
    fm.session_id = id;
    fm.media_evicted_at = std::move(evicted_at);
    auto r = vault::write_recording_note(dir / "index.md", fm, "");
    // EXPECT, since the bare return inside ASSERT does not compile in a function that returns a
    // value.
    EXPECT_TRUE(r) << r.error().full_message();
    return touch(dir / (id + ".wav"));
  }
  // Builds the whole log line, so the argument order matters: summary_line(1, 3, 1, 0) ends in
  // "retention_days=1 examined=3 evicted=1 sync_blocked=0".
  static std::string summary_line(int days, int examined, int evicted, int blocked) {
    return fmt::format(
        "[media-retention-sweep] retention_days={} examined={} evicted={} sync_blocked={}", days,
        examined, evicted, blocked);
  }

  // Empty means the setting is absent and no pass runs. Zero is a real period that puts the
  // cut-off at the current time.
  std::optional<uint32_t> days_ = 1;
  FakeSessionManager sessions_;
  vault::cache::MeetingsIndex index_;
  log::CaptureSink sink_;
};

// The meeting is old and its upload confirmed, so the absent setting is all that protects the
// file. Counting the bare prefix covers any line the sweep might log, not just the summary.
TEST_F(SweepTest, SettingAbsentDoesNothingAndLogsNothing) {
  days_ = std::nullopt;
  fs::path video = add_indexed_meeting("M1", "2020-01-01T00:00:00Z");
  write_index();
  confirm_uploads({video});
  EXPECT_FALSE(run(context()));
  EXPECT_TRUE(fs::exists(video));
  EXPECT_EQ(sink_.count("[media-retention-sweep]"), 0u);
}

// AT starts exactly on the cut-off and stays; BEFORE is one second older and goes. The start of
// UNDATED is not a timestamp, so it counts as examined but its age is unknown and its media are
// kept.
TEST_F(SweepTest, OnlyMeetingsStrictlyBeforeTheCutoffAreEvicted) {
  fs::path at_cutoff = add_indexed_meeting("AT", kCutoff);
  fs::path before = add_indexed_meeting("BEFORE", kSecondBefore);
  fs::path undated = add_indexed_meeting("UNDATED", "last week");
  write_index();
  confirm_uploads({at_cutoff, before, undated});

  auto summary = run(context());
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->examined, 3u);
  EXPECT_EQ(summary->evicted, 1u);
  EXPECT_EQ(summary->sync_blocked, 0u);
  EXPECT_TRUE(sink_.contains(log::Level::info, summary_line(1, 3, 1, 0)));
  EXPECT_TRUE(fs::exists(at_cutoff));
  EXPECT_TRUE(fs::exists(undated));
  EXPECT_FALSE(fs::exists(before));
  EXPECT_EQ(evicted_at("BEFORE"), kFakeNow);
  EXPECT_EQ(evicted_at("AT"), "");

  // A second later the meeting at the old cut-off qualifies too.
  clock_.advance(std::chrono::seconds(1));
  // The clock now reads 22:13:21, which moves the cut-off one second past the start of AT.
  ASSERT_TRUE(run(context()));
  EXPECT_FALSE(fs::exists(at_cutoff));
}

TEST_F(SweepTest, ZeroDaysTakesEverythingBeforeNowAndHugePeriodsNothing) {
  fs::path video = add_indexed_meeting("M1", kSecondBefore);
  fs::path rec = add_recording("R1", "1970-01-01T00:00:00Z");
  write_index();
  confirm_uploads({video, rec});

  // 4294967295 days is about 3.7e14 seconds, more than a 64-bit count of nanoseconds can hold. A
  // cut-off that wrapped round could land after both start times and evict them; the right one
  // lies far before 1970.
  days_ = UINT32_MAX;
  auto none = run(context());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->evicted, 0u);
  EXPECT_TRUE(fs::exists(video));
  EXPECT_TRUE(fs::exists(rec));

  // The same files now fall before the cut-off, which equals the current time. The count of 2
  // shows that meetings and recordings share one total.
  days_ = 0;
  auto all = run(context());
  ASSERT_TRUE(all);
  EXPECT_EQ(all->evicted, 2u);
  EXPECT_FALSE(fs::exists(video));
  EXPECT_FALSE(fs::exists(rec));
}

// The active id protects a meeting and a recording alike, and just for as long as it is active:
// the meeting kept by the first pass goes in the second, when another session is live.
TEST_F(SweepTest, TheSessionBeingRecordedIsSkipped) {
  fs::path meeting = add_indexed_meeting("LIVE", kSecondBefore);
  fs::path rec = add_recording("REC", kSecondBefore);
  write_index();
  confirm_uploads({meeting, rec});
  sessions_.answer = std::optional<std::string>("LIVE");
  ASSERT_TRUE(run(context()));
  EXPECT_TRUE(fs::exists(meeting));
  EXPECT_FALSE(fs::exists(rec));

  // No second write_index() is needed, because recordings are found on disk and not through the
  // meetings index.
  fs::path live_rec = add_recording("LIVE-REC", kSecondBefore);
  confirm_uploads({meeting, live_rec});
  sessions_.answer = std::optional<std::string>("LIVE-REC");
  ASSERT_TRUE(run(context()));
  EXPECT_TRUE(fs::exists(live_rec));
  EXPECT_FALSE(fs::exists(meeting));
}

// An error is not the same as "nothing is being recorded". The pass cannot tell which media are in
// use, so it deletes nothing and returns no summary.
TEST_F(SweepTest, UnansweredSessionManagerSkipsThePass) {
  fs::path video = add_indexed_meeting("M1", kSecondBefore);
  write_index();
  confirm_uploads({video});
  sessions_.answer = std::unexpected(Error("session manager did not answer"));
  EXPECT_FALSE(run(context()));
  EXPECT_TRUE(sink_.contains(log::Level::warn,
                             "[media-retention-sweep] cannot verify recording state (session "
                             "manager did not answer); skipping this pass"));
  EXPECT_TRUE(fs::exists(video));
  EXPECT_FALSE(sink_.contains("retention_days="));
}

// Each context lacks one dependency. The three passes share a log sink, so their warnings are
// checked together at the end.
TEST_F(SweepTest, MissingStateEndsThePassEarly) {
  SweepContext no_db = context();
  no_db.database = nullptr;
  EXPECT_FALSE(run(no_db));
  SweepContext no_manager = context();
  no_manager.session_manager = nullptr;
  EXPECT_FALSE(run(no_manager));
  SweepContext no_scope = context();
  no_scope.user_scope = []() -> Result<fs::path> {
    return fail("Failed to resolve app data dir: no home");
  };
  EXPECT_FALSE(run(no_scope));
  for (const char* line : {"MeetingDatabase not managed yet; skipping pass",
                           "SessionManager not managed yet; skipping pass",
                           "vault_root unavailable: Failed to resolve app data dir: no home"}) {
    EXPECT_TRUE(sink_.contains(log::Level::warn, std::string("[media-retention-sweep] ") + line))
        << line;
  }
}

// Without confirmed uploads the old meeting is counted as blocked and left unmarked. A mark would
// make later passes skip it, and its media would stay on disk for good.
TEST_F(SweepTest, UnsyncedMediaStayUnmarkedAndAreTriedAgain) {
  fs::path video = add_indexed_meeting("M1", kSecondBefore);
  write_index();
  auto first = run(context());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->sync_blocked, 1u);
  EXPECT_EQ(first->evicted, 0u);
  EXPECT_TRUE(fs::exists(video));
  EXPECT_EQ(evicted_at("M1"), "");

  // The meeting was past the cut-off in the first pass too, so the confirmed upload changes the
  // result, not the extra day.
  confirm_uploads({video});
  clock_.advance(std::chrono::hours(24));
  auto next = run(context());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->evicted, 1u);
  EXPECT_FALSE(fs::exists(video));
}

// Both files are old and uploaded, and both entries count as examined. DONE is skipped for the
// mark in its row, NO-ROW for having no row at all.
TEST_F(SweepTest, RowsThatAreGoneOrAlreadyEvictedAreSkipped) {
  fs::path kept = add_indexed_meeting("DONE", kSecondBefore);
  {
    auto conn = db_.get_connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute(
        "UPDATE sessions SET media_evicted_at = '2023-01-01T00:00:00Z' WHERE id = 'DONE'"));
  }
  vault::cache::MeetingSummary orphan;
  orphan.id = "NO-ROW";
  orphan.path = folder("orphan");
  orphan.started_at = kSecondBefore;
  index_.meetings.push_back(orphan);
  fs::path orphan_video = touch(folder("orphan") / "video.mp4");
  write_index();
  confirm_uploads({kept, orphan_video});
  auto summary = run(context());
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->examined, 2u);
  EXPECT_EQ(summary->evicted, 0u);
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(orphan_video));
}

// Marking comes after deletion: the file is gone, but since the mark could not be written the
// meeting is not counted as evicted.
TEST_F(SweepTest, FailedMarkingIsLoggedAndTheDeletionsStand) {
  fs::path video = add_indexed_meeting("M1", kSecondBefore);
  fs::create_directories(folder("M1") / "index.md");  // a folder where the meeting file goes
  write_index();
  confirm_uploads({video});
  auto summary = run(context());
  ASSERT_TRUE(summary);
  EXPECT_TRUE(
      sink_.contains(log::Level::warn, "[media-retention-sweep] eviction failed for meeting M1: "));
  EXPECT_FALSE(fs::exists(video));
  EXPECT_EQ(summary->evicted, 0u);
}

// The meetings index is a cache file: a folder it names outside the vault's folder tree,
// directly, through "..", or through a link, keeps its media.
TEST_F(SweepTest, IndexFoldersOutsideTheVaultFolderTreeAreRefused) {
  fs::path outside = tmp_.path() / "outside";
  // The link created below needs its parent folder to exist.
  fs::create_directories(folder(""));
  fs::create_directories(outside / "linked");
  fs::create_directory_symlink(outside / "linked", folder("Linked"));
  // Rows, ages and uploads would all allow eviction, so the folder check alone keeps these files.
  // DOTS begins with the tree's own path, which a plain prefix comparison would accept; LINK
  // leaves the tree through a symbolic link; ROOT is the top of the tree itself, which is refused
  // as well.
  std::vector<fs::path> files = {
      add_indexed_meeting("ABS", kSecondBefore, outside / "abs"),
      add_indexed_meeting("DOTS", kSecondBefore, folder("") / ".." / ".." / "outside" / "dots"),
      add_indexed_meeting("LINK", kSecondBefore, folder("Linked") / "meeting"),
      add_indexed_meeting("ROOT", kSecondBefore, folder("")),
  };
  // A relative path is not resolved against the working folder.
  add_meeting("REL", "REL", kSecondBefore);
  // Built by hand, because add_indexed_meeting() would create the media under the relative path,
  // in the working folder. Here the file lies in the meeting's real folder.
  vault::cache::MeetingSummary rel;
  rel.id = "REL";
  rel.path = fs::path("folders") / "REL";
  rel.started_at = kSecondBefore;
  index_.meetings.push_back(rel);
  files.push_back(touch(folder("REL") / "video.mp4"));
  fs::path inside = add_indexed_meeting("IN", kSecondBefore);
  write_index();
  // Has to be the last element: the closing loop stops one short of the end, so that it skips the
  // one file that is evicted.
  files.push_back(inside);
  confirm_uploads(files);

  auto summary = run(context());
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->evicted, 1u);
  EXPECT_FALSE(fs::exists(inside));
  for (const char* id : {"ABS", "DOTS", "LINK", "ROOT", "REL"}) {
    EXPECT_TRUE(sink_.contains(log::Level::warn,
                               fmt::format("[media-retention-sweep] meeting {} folder ", id)))
        << id;
    EXPECT_EQ(evicted_at(id), "") << id;
  }
  for (size_t i = 0; i + 1 < files.size(); ++i) EXPECT_TRUE(fs::exists(files[i])) << files[i];
}

// No index is written, yet the pass runs. R-DONE counts as examined although it is already marked,
// while the unreadable R-BAD is logged and left out, which makes 3.
TEST_F(SweepTest, RecordingsAreSweptWithoutAMeetingsIndex) {
  fs::path old_rec = add_recording("R-OLD", kSecondBefore);
  fs::path new_rec = add_recording("R-NEW", kCutoff);
  fs::path done_rec = add_recording("R-DONE", kSecondBefore, "2023-01-01T00:00:00Z");
  fs::create_directories(folder("Recordings/R-BAD"));
  vellumio::testing::write_file(folder("Recordings/R-BAD/index.md"),
                                "---\nkind: recording\n---\nno required keys\n");
  confirm_uploads({old_rec, new_rec, done_rec});

  auto summary = run(context());
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->examined, 3u);
  EXPECT_EQ(summary->evicted, 1u);
  EXPECT_TRUE(sink_.contains(log::Level::info, summary_line(1, 3, 1, 0)));
  EXPECT_TRUE(sink_.contains(log::Level::warn, "[media-retention-sweep] failed reading recording " +
                                                   folder("Recordings/R-BAD").string() + ": "));
  EXPECT_FALSE(fs::exists(old_rec));
  EXPECT_TRUE(fs::exists(new_rec));
  EXPECT_TRUE(fs::exists(done_rec));
  // A recording carries its mark in the front matter of its own note, so the note is read back
  // from disk.
  auto note = vault::read_recording_index(folder("Recordings/R-OLD"));
  ASSERT_TRUE(note) << note.error().full_message();
  EXPECT_EQ(note->frontmatter.media_evicted_at, kFakeNow);
}

TEST_F(SweepTest, UnreadableMeetingsIndexIsLoggedAndRecordingsStillRun) {
  fs::path rec = add_recording("R1", kSecondBefore);
  confirm_uploads({rec});
  vellumio::testing::write_file(cache_root() / vault::cache::kMeetingsIndexFile, "{not json");
  auto summary = run(context());
  ASSERT_TRUE(summary);
  EXPECT_TRUE(
      sink_.contains(log::Level::warn, "[media-retention-sweep] meetings_index read failed: "));
  EXPECT_EQ(summary->evicted, 1u);
}

// ---- The loop ---------------------------------------------------------------------------------

TEST(RetentionLoop, FirstPassAfterTheDelayThenDailyFromTheEndOfEachPass) {
  log::CaptureSink sink;
  WorkerPool pool(1, "retention-test");
  int passes = 0;
  SweepContext ctx;
  // Runs once per pass and so doubles as the pass counter. It counts before it throws, so the
  // failing second pass is included.
  ctx.get_settings = [&] {
    if (++passes == 2) throw std::runtime_error("boom");
    return settings::AppSettings{};
  };
  std::vector<std::chrono::seconds> waits;
  std::vector<int> passes_before_wait;
  std::stop_source stop;
  // The injected wait returns true when the delay has run out and false to end the loop. The
  // recorded counts 0, 1, 2, 3 show that a wait precedes the first pass and that the exception in
  // pass two does not prevent pass three.
  media_retention_loop(ctx, pool, stop.get_token(), [&](std::chrono::seconds d, std::stop_token) {
    waits.push_back(d);
    passes_before_wait.push_back(passes);
    return waits.size() < 4;  // the fourth wait is cut short by shutdown
  });
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{kFirstPassDelay, kPassInterval, kPassInterval,
                                                      kPassInterval}));
  // The comparison above would hold for any values of the constants, so their lengths, five
  // minutes and one day, are pinned here.
  EXPECT_EQ(kFirstPassDelay.count(), 300);
  EXPECT_EQ(kPassInterval.count(), 86'400);
  EXPECT_EQ(passes_before_wait, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(sink.contains(log::Level::warn,
                            "[media-retention-sweep] sweep task panicked/join error: boom"));
}

// Stop is requested before the loop starts. A wait that ignored the token would hold the test for
// five minutes and then run a pass.
TEST(RetentionLoop, ShutdownDuringTheFirstWaitRunsNoPass) {
  WorkerPool pool(1, "retention-test");
  int passes = 0;
  SweepContext ctx;
  ctx.get_settings = [&] {
    ++passes;
    return settings::AppSettings{};
  };
  std::stop_source stop;
  stop.request_stop();
  media_retention_loop(ctx, pool, stop.get_token());  // the real wait sees the request at once
  EXPECT_EQ(passes, 0);
}

}  // namespace
}  // namespace vellumio::media_retention_sweep
