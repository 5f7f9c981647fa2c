/*
 * Checks media eviction from the upload records up to the deletion itself. JSON lines of
 * sync-queue.jsonl are folded into ops, from which come both the upload gate and the set of
 * confirmed upload paths. A folder listing, filtered by name rules and scope, gives the
 * candidates; preview and eviction then split those into files that may go and files held back. A
 * full eviction that deletes something also stores a mark, in the session's row for a meeting or
 * in index.md for a recording. The tests run on real temporary folders, and the later ones also on
 * a database and a clock they can advance.
 */
#include "vault/media/eviction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "db/connection.h"
#include "eviction_fixture.h"
#include "sync/sync_queue.h"
#include "util/log.h"
#include "vault/markdown/meeting_file.h"

namespace vellumio::vault::testing {
namespace {
namespace fs = std::filesystem;
using vellumio::testing::read_file;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// Stored marks are compared with this text, so it has to equal the time the fixture's clock_
// starts at.
constexpr const char* kFakeNow = "2023-11-14T22:13:20Z";

// ---- The sync queue ---------------------------------------------------------------------------

// Whether the upload gate lets a file go, and why it holds one back, with sync on and off and
// the file's upload in each state the queue knows.
TEST(UploadGate, SyncOffHoldsBackOnlyUploadsUnderWayOrFailed) {
  TempDir tmp;
  auto line = [](const char* op, const char* path, const char* status, bool etag) {
    nlohmann::json j = {{"op_id", op}, {"type", "upload"}, {"path", path}, {"status", status}};
    if (etag) j["remote_etag"] = "e";
    return j.dump() + "\n";
  };
  // Ops 5 and 6 share a path but not an op_id, so they stay two separate ops. The gate has to
  // weigh both and let the confirmed one win over the failed one.
  write_file(tmp / "sync-queue.jsonl", line("1", "/m/done.wav", "done", true) +
                                           line("2", "/m/pending.wav", "pending", false) +
                                           line("3", "/m/busy.wav", "in_progress", false) +
                                           line("4", "/m/failed.wav", "error", false) +
                                           line("5", "/m/again.wav", "error", false) +
                                           line("6", "/m/again.wav", "done", true));
  // The two flags are the expected lets_go answers with sync on and with sync off. They differ in
  // one row: a file the queue has no op for waits while sync is on and may go while it is off.
  struct Case {
    const char* file;
    bool sync_on_goes;
    bool sync_off_goes;
    const char* reason;  // when held back
  };
  const Case cases[] = {
      {"/m/done.wav", true, true, ""},
      {"/m/again.wav", true, true, ""},  // failed once, confirmed later
      {"/m/pending.wav", false, false, "waits for its upload to finish"},
      {"/m/busy.wav", false, false, "waits for its upload to finish"},
      {"/m/failed.wav", false, false, "waits for its failed upload to be retried"},
      {"/m/never-queued.wav", false, true, "waits for an upload: sync has not uploaded it yet"},
  };
  const UploadGate on = read_upload_gate(tmp.path(), true);
  const UploadGate off = read_upload_gate(tmp.path(), false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(on.lets_go(c.file), c.sync_on_goes);
    EXPECT_EQ(off.lets_go(c.file), c.sync_off_goes);
    // A file that may go has no reason to compare, so its empty string in the table is not
    // checked.
    if (!c.sync_on_goes) EXPECT_EQ(on.hold_reason(c.file), c.reason);
  }
  // Turning sync off changes neither the hold on a failed upload nor the reason given for it.
  EXPECT_EQ(off.hold_reason("/m/failed.wav"), "waits for its failed upload to be retried");
  // No queue at all (sync never enabled): nothing waits.
  fs::remove(tmp / "sync-queue.jsonl");
  // The gate is read anew here, since the two above were built while the queue file still existed.
  EXPECT_TRUE(read_upload_gate(tmp.path(), false).lets_go("/m/never-queued.wav"));
}

// A queue that does not exist yet is a normal state: the read succeeds with no ops, counts as
// having reached the end, and logs nothing.
TEST(ReadSyncQueue, MissingFileIsEmptyAndSilent) {
  TempDir tmp;
  log::CaptureSink sink;
  auto state = sync::read_sync_queue(tmp / "sync-queue.jsonl");
  ASSERT_TRUE(state) << state.error().full_message();
  EXPECT_TRUE(state->ops.empty());
  EXPECT_TRUE(state->reached_end);
  // Lines of nothing but whitespace are passed over without counting as malformed, otherwise the
  // sink would hold warnings.
  write_file(tmp / "sync-queue.jsonl", "\n  \n\t\n");
  EXPECT_TRUE(sync::read_sync_queue(tmp / "sync-queue.jsonl")->ops.empty());
  EXPECT_TRUE(sink.lines().empty());
}

// Lines with the same op_id merge into one op. The second line for "a" names neither type, path
// nor etag, so those keep their first values, while status goes from done back to pending. An op
// can therefore carry an etag without being done, which is why a confirmed upload needs both. The
// unknown key on "b" is ignored.
TEST(ReadSyncQueue, LaterLinesPatchEarlierOnesFieldByField) {
  TempDir tmp;
  write_file(tmp / "q.jsonl", R"({"op_id":"a","type":"upload","path":"/m/a.wav","status":"done",)"
                              R"("completed_at":"2024-01-01T00:00:00Z","remote_etag":"e1"})"
                              "\n"
                              R"({"status":"pending","op_id":"a","attempts":2,"last_error":null})"
                              "\n"
                              R"({"op_id":"b","status":"in_progress","unknown":[1]})"
                              "\n");
  auto state = sync::read_sync_queue(tmp / "q.jsonl");
  ASSERT_TRUE(state) << state.error().full_message();
  ASSERT_EQ(state->ops.size(), 2u);
  const sync::SyncEvent& a = state->ops.at("a");
  EXPECT_EQ(a.status, sync::SyncEventStatus::kPending);
  EXPECT_EQ(a.type, "upload");
  EXPECT_EQ(a.path, fs::path("/m/a.wav"));
  EXPECT_EQ(a.completed_at, "2024-01-01T00:00:00Z");
  EXPECT_EQ(a.remote_etag, "e1");
  EXPECT_EQ(a.attempts, 2u);
  // An explicit null reads as no error, not as a malformed line.
  EXPECT_FALSE(a.last_error);
  EXPECT_EQ(state->ops.at("b").status, sync::SyncEventStatus::kInProgress);
}

TEST(ReadSyncQueue, MalformedLinesAreSkippedAndCountedFromLineZero) {
  TempDir tmp;
  // The leading tab tells the order of clean-up and cut apart. Dropping the tab first leaves 200
  // letters, cut to 120; cutting first would leave the tab and 119 letters, and the expected run
  // of 120 would not be found.
  std::string long_line = "\t" + std::string(200, 'z');
  write_file(tmp / "q.jsonl", std::string(R"({"op_id":"x"})") + "\n" +           // no status
                                  R"({"op_id":"y","status":"paused"})" + "\n" +  // unknown word
                                  R"({"op_id":"z","status":"done","op_id":"w"})" + "\n" +
                                  R"({"op_id":"v","status":"done","attempts":-1})" + "\n" +
                                  long_line + "\n" + R"({"op_id":"ok","status":"error"})" + "\n");
  log::CaptureSink sink;
  auto state = sync::read_sync_queue(tmp / "q.jsonl");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->ops.size(), 1u);
  EXPECT_TRUE(state->reached_end);
  const std::string prefix = "[vault] sync-queue " + (tmp / "q.jsonl").string() + ": ";
  EXPECT_TRUE(sink.contains(log::Level::warn, prefix + "skipping unparsable line 0 ("));
  EXPECT_TRUE(sink.contains(log::Level::warn, prefix + "skipping unparsable line 3 ("));
  // Control characters go before the cut at 120 characters.
  EXPECT_TRUE(sink.contains(log::Level::warn, "): " + std::string(120, 'z') + "…"));
  EXPECT_TRUE(
      sink.contains(log::Level::warn, prefix + "5 malformed line(s) skipped, 1 op(s) recovered"));
}

// Bytes that are not UTF-8 end the read, unlike a malformed line, which is skipped. The third line
// is number 2 counted from zero, so "a" and "b" are kept and "c" is never reached. The result is
// still a success; only reached_end tells the caller that the ops may be incomplete.
TEST(ReadSyncQueue, InvalidUtf8StopsTheReadKeepingEarlierOps) {
  TempDir tmp;
  write_file(tmp / "q.jsonl", std::string(R"({"op_id":"a","status":"done"})") + "\n" +
                                  R"({"op_id":"b","status":"done"})" + "\n" +
                                  "{\"op_id\":\"\xff\"}\n" + R"({"op_id":"c","status":"done"})" +
                                  "\n");
  log::CaptureSink sink;
  auto state = sync::read_sync_queue(tmp / "q.jsonl");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->ops.size(), 2u);
  EXPECT_FALSE(state->reached_end);
  EXPECT_TRUE(sink.contains(log::Level::warn, "I/O error at line 2 ("));
  EXPECT_TRUE(sink.contains(log::Level::warn, "— using 2 op(s) read so far"));
}

// Ops 2 to 5 each miss one condition: no etag, not done, a delete instead of an upload, and no
// path. Only op 1 meets them all.
TEST(ConfirmedUploadPaths, OnlyDoneUploadsWithAnEtagCount) {
  TempDir tmp;
  write_file(
      tmp / "sync-queue.jsonl",
      R"({"op_id":"1","type":"upload","path":"/m/done.wav","status":"done","remote_etag":"e"})"
      "\n"
      R"({"op_id":"2","type":"upload","path":"/m/noetag.wav","status":"done"})"
      "\n"
      R"({"op_id":"3","type":"upload","path":"/m/pending.wav","status":"pending","remote_etag":"e"})"
      "\n"
      R"({"op_id":"4","type":"delete","path":"/m/delete.wav","status":"done","remote_etag":"e"})"
      "\n"
      R"({"op_id":"5","type":"upload","status":"done","remote_etag":"e"})"
      "\n");
  EXPECT_EQ(confirmed_upload_paths(tmp.path()), MediaPathSet{"/m/done.wav"});
  // A folder without a queue confirms nothing, so eviction without the override would hold
  // everything back.
  EXPECT_TRUE(confirmed_upload_paths(tmp / "nowhere").empty());
}

// ---- Scope and report forms -------------------------------------------------------------------

TEST(MediaScope, ReadsStringsAndUnitObjects) {
  // A scope is accepted as a plain word or as an object with that word as its single key and null
  // as its value. Words are case-sensitive, and a non-null value or a second key is refused.
  struct Case {
    const char* json;
    std::optional<MediaScope> scope;
  } cases[] = {
      {R"("all")", MediaScope::kAll},
      {R"("videoOnly")", MediaScope::kVideoOnly},
      {R"({"superseded":null})", MediaScope::kSuperseded},
      {R"("VideoOnly")", std::nullopt},
      {R"({"all":1})", std::nullopt},
      {R"({"all":null,"superseded":null})", std::nullopt},
      {"3", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = media_scope_from_json(nlohmann::json::parse(c.json));
    // Turning a refusal into nullopt lets accepted and refused rows share one comparison.
    EXPECT_EQ(r ? std::optional(*r) : std::nullopt, c.scope) << c.json;
  }
  EXPECT_EQ(media_scope_from_json("everything").error().full_message(),
            "unknown variant `everything`, expected one of `all`, `videoOnly`, `superseded`");
  // The two spellings are not interchangeable: the display name "VideoOnly" is refused by the
  // parser above, while the word "videoOnly" is accepted.
  EXPECT_EQ(display_name(MediaScope::kVideoOnly), "VideoOnly");
  EXPECT_EQ(to_word(MediaScope::kVideoOnly), "videoOnly");
}

TEST(EvictReport, JsonKeepsItsKeyOrder) {
  // The output is compared as text because key order is part of the expectation. A default
  // nlohmann::json object sorts its keys and would put total_bytes last.
  EvictReport r{{"video.mp4", "stems/s1.wav"}, 12, {"audio.wav"}, {{{"audio.wav", "waits"}}}};
  EXPECT_EQ(
      evict_report_json(r),
      R"({"files":["video.mp4","stems/s1.wav"],"total_bytes":12,"sync_blocked":["audio.wav"],)"
      R"("sync_blocked_reasons":{"audio.wav":"waits"}})");
}

// ---- Candidates -------------------------------------------------------------------------------

class CandidatesTest : public ::testing::Test {
 protected:
  // The names sit on both sides of the rules. S1x.wav lacks the "-" or "." after the id, Video.mp4
  // differs in case from a fixed name, notes.wav matches nothing, and S1-stem.wav.yml ends in the
  // wrong extension. The extension's case is ignored after the session prefix (S1.WAV counts) but
  // not under stems (SPK2.WAV does not).
  void SetUp() override {
    for (const char* name :
         {"video.mp4", "audio.wav", "S1-mic.wav", "S1.part-001.mp4", "x.remux.mp4", "S1.WAV",
          "S1-cam.MOV", "notes.wav", "S1x.wav", "S1-notes.md", "index.md", "transcript.jsonl",
          "S1.json", "Video.mp4", "S1-stem.wav.yml"}) {
      touch(dir_ / name);
    }
    touch(dir_ / "stems" / "spk1.wav");
    touch(dir_ / "stems" / "SPK2.WAV");
    // Directories with matching names must not be listed, since only files are candidates.
    fs::create_directories(dir_ / "S1-dir.wav");
    fs::create_directories(dir_ / "stems" / "nested.wav");
  }

  // The candidates' names relative to the folder: the folder's own sorted, then the stems.
  std::vector<std::string> names(MediaScope scope, const MediaPathSet& referenced = {}) const {
    auto r = list_media_candidates(dir_, "S1", scope, referenced);
    EXPECT_TRUE(r) << r.error().full_message();
    std::vector<std::string> out;
    for (const auto& p : r.value_or(std::vector<fs::path>{})) {
      out.push_back(p.lexically_relative(dir_).generic_string());
    }
    // Without stems first_stem is the end of the list, so the check below runs over an empty range
    // and passes.
    auto first_stem = std::find_if(out.begin(), out.end(),
                                   [](const std::string& n) { return n.starts_with("stems/"); });
    EXPECT_TRUE(std::all_of(first_stem, out.end(),
                            [](const std::string& n) { return n.starts_with("stems/"); }));
    // Directory iteration has no fixed order, so the folder's own names are sorted for comparison.
    // The stems stay as listed; the setup has just one that qualifies.
    std::sort(out.begin(), first_stem);
    return out;
  }

  // Must stay declared before dir_, whose initialiser uses it.
  TempDir tmp_;
  fs::path dir_ = tmp_ / "Work" / "meeting";
};

// Video scope goes by extension, so S1-cam.MOV is in and the stems are out. Superseded takes the
// full list minus the referenced paths: of the 8 names, audio.wav and S1-mic.wav drop out and 6
// remain. With nothing referenced it selects nothing, as otherwise the whole folder would look
// superseded.
TEST_F(CandidatesTest, NameRulesAndScopes) {
  struct Case {
    MediaScope scope;
    MediaPathSet referenced;
    std::vector<std::string> expected;
  } cases[] = {
      {MediaScope::kAll,
       {},
       {"S1-cam.MOV", "S1-mic.wav", "S1.WAV", "S1.part-001.mp4", "audio.wav", "video.mp4",
        "x.remux.mp4", "stems/spk1.wav"}},
      {MediaScope::kVideoOnly, {}, {"S1-cam.MOV", "S1.part-001.mp4", "video.mp4", "x.remux.mp4"}},
      {MediaScope::kSuperseded,
       {dir_ / "audio.wav", dir_ / "S1-mic.wav"},
       {"S1-cam.MOV", "S1.WAV", "S1.part-001.mp4", "video.mp4", "x.remux.mp4", "stems/spk1.wav"}},
      {MediaScope::kSuperseded, {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names(c.scope, c.referenced), c.expected) << to_word(c.scope);
  }
}

TEST_F(CandidatesTest, MissingFolderHasNoCandidatesAndALinkedStemsFolderIsIgnored) {
  EXPECT_TRUE(list_media_candidates(tmp_ / "gone", "S1", MediaScope::kAll, {})->empty());
  fs::path other = tmp_ / "other";
  fs::create_directories(other);
  // The link leads to a folder that does hold a qualifying stem, so an empty result shows that the
  // link was not followed.
  fs::create_directory_symlink(dir_ / "stems", other / "stems");
  EXPECT_TRUE(list_media_candidates(other, "S1", MediaScope::kAll, {})->empty());
}

// With an empty id the prefixes would shrink to "-" and ".", and unrelated or hidden files would
// become candidates. Only the names that do not depend on the id may match.
TEST_F(CandidatesTest, EmptySessionIdMatchesNoPrefix) {
  touch(dir_ / "-x.wav");
  touch(dir_ / ".hidden.wav");
  auto r = list_media_candidates(dir_, "", MediaScope::kAll, {});
  ASSERT_TRUE(r);
  for (const auto& p : *r) {
    EXPECT_NE(p.filename(), "-x.wav");
    EXPECT_NE(p.filename(), ".hidden.wav");
  }
  EXPECT_EQ(r->size(), 4u);  // video.mp4, audio.wav, x.remux.mp4, stems/spk1.wav
}

// Preview and eviction both refuse a linked folder, each with its own wording. The override is on,
// so the queue cannot be what stops the deletion, and the file behind the link must survive.
TEST_F(CandidatesTest, LinkedSessionFolderIsRefused) {
  fs::path link = tmp_ / "link";
  fs::create_directory_symlink(dir_, link);
  auto preview = eviction_candidates(link, "S1", {}, MediaScope::kAll, {});
  ASSERT_FALSE(preview);
  EXPECT_EQ(
      preview.error().full_message(),
      "refusing to enumerate eviction candidates: session dir " + link.string() + " is a symlink");
  auto evict = evict_session_media_files(link, "S1", {}, true, MediaScope::kAll, {}, {});
  ASSERT_FALSE(evict);
  EXPECT_EQ(evict.error().full_message(),
            "refusing to evict session media: session dir " + link.string() + " is a symlink");
  EXPECT_TRUE(fs::exists(dir_ / "video.mp4"));
}

// ---- Preview and eviction ---------------------------------------------------------------------

class EvictSessionTest : public EvictionTest {
 protected:
  // The sizes 100, 20, 3 and 7 give a different sum for each combination of files, so total_bytes
  // shows which ones were counted; all four make 130. index.md is no candidate and has to outlive
  // a full eviction.
  void SetUp() override {
    EvictionTest::SetUp();
    add_meeting("S1", "Work");
    dir_ = folder("Work");
    video_ = touch(dir_ / "video.mp4", 100);
    audio_ = touch(dir_ / "audio.wav", 20);
    mic_ = touch(dir_ / "S1-mic.wav", 3);
    stem_ = touch(dir_ / "stems" / "spk1.wav", 7);
    touch(dir_ / "index.md");
  }
  // Tells the eviction where the mark goes and which clock stamps it.
  EvictionContext context(db::SessionKind kind = db::SessionKind::kMeeting) const {
    return {kind, "S1", dir_, &db_, &clock_};
  }
  Result<EvictReport> evict(const MediaPathSet& confirmed, bool override_sync,
                            MediaScope scope = MediaScope::kAll,
                            const MediaPathSet& referenced = {}) const {
    return evict_session_media_files(dir_, "S1", confirmed, override_sync, scope, referenced,
                                     context());
  }
  // Reports follow the directory's listing order, which is not fixed, so the tests sort before
  // comparing.
  static std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  fs::path dir_, video_, audio_, mic_, stem_;
};

TEST_F(EvictSessionTest, WithoutConfirmedUploadsNothingIsDeletedOrMarked) {
  auto preview = eviction_candidates(dir_, "S1", {}, MediaScope::kAll, {});
  ASSERT_TRUE(preview) << preview.error().full_message();
  EXPECT_TRUE(preview->files.empty());
  EXPECT_EQ(preview->total_bytes, 0u);
  EXPECT_EQ(sorted(preview->sync_blocked),
            (std::vector<std::string>{"S1-mic.wav", "audio.wav", "stems/spk1.wav", "video.mp4"}));

  auto report = evict({}, false);
  ASSERT_TRUE(report) << report.error().full_message();
  // Compared unsorted: preview and eviction must list the held-back files in the same order.
  EXPECT_EQ(report->sync_blocked, preview->sync_blocked);
  EXPECT_TRUE(report->files.empty());
  for (const auto& f : {video_, audio_, mic_, stem_}) EXPECT_TRUE(fs::exists(f)) << f;
  EXPECT_EQ(evicted_at("S1"), "");
}

TEST_F(EvictSessionTest, PreviewSplitsByConfirmedUploadAndSumsSizes) {
  // gone.wav is confirmed but not on disk, so it appears in neither list. The total is 100 + 7 for
  // the video and the stem.
  auto preview = eviction_candidates(dir_, "S1", MediaPathSet{video_, stem_, dir_ / "gone.wav"},
                                     MediaScope::kAll, {});
  ASSERT_TRUE(preview);
  EXPECT_EQ(sorted(preview->files), (std::vector<std::string>{"stems/spk1.wav", "video.mp4"}));
  EXPECT_EQ(preview->total_bytes, 107u);
  EXPECT_EQ(sorted(preview->sync_blocked), (std::vector<std::string>{"S1-mic.wav", "audio.wav"}));
  EXPECT_TRUE(fs::exists(video_));
}

// One deleted file is enough for the mark in full scope, even though two others are still held
// back.
TEST_F(EvictSessionTest, PartlyConfirmedFullEvictionDeletesThoseAndMarksTheSession) {
  auto report = evict({video_, audio_}, false);
  ASSERT_TRUE(report) << report.error().full_message();
  EXPECT_EQ(sorted(report->files), (std::vector<std::string>{"audio.wav", "video.mp4"}));
  EXPECT_EQ(report->total_bytes, 120u);
  EXPECT_EQ(sorted(report->sync_blocked),
            (std::vector<std::string>{"S1-mic.wav", "stems/spk1.wav"}));
  EXPECT_FALSE(fs::exists(video_));
  EXPECT_TRUE(fs::exists(mic_));
  EXPECT_EQ(evicted_at("S1"), kFakeNow);
  // The meeting file is rendered again from the row.
  EXPECT_NE(read_file(dir_ / "index.md").find("media_evicted_at: " + std::string(kFakeNow)),
            std::string::npos)
      << read_file(dir_ / "index.md");
}

TEST_F(EvictSessionTest, OverrideDeletesEveryCandidateWhateverTheQueueSays) {
  auto report = evict({}, true);
  ASSERT_TRUE(report) << report.error().full_message();
  EXPECT_TRUE(report->sync_blocked.empty());
  EXPECT_EQ(report->files.size(), 4u);
  EXPECT_EQ(report->total_bytes, 130u);
  for (const auto& f : {video_, audio_, mic_, stem_}) EXPECT_FALSE(fs::exists(f)) << f;
  EXPECT_TRUE(fs::exists(dir_ / "index.md"));
  EXPECT_EQ(evicted_at("S1"), kFakeNow);
}

TEST_F(EvictSessionTest, SecondEvictionFindsNothingAndLeavesTheMark) {
  ASSERT_TRUE(evict({}, true));
  {
    auto conn = db_.get_connection();
    ASSERT_TRUE(conn);
    // A value no clock would produce shows whether the second run writes the mark again.
    ASSERT_TRUE(conn->execute("UPDATE sessions SET media_evicted_at = 'earlier' WHERE id = 'S1'"));
  }
  clock_.advance(std::chrono::hours(1));
  auto again = evict({}, true);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, EvictReport{});
  EXPECT_EQ(evicted_at("S1"), "earlier");
}

// Only the full scope sets the mark; after this one the session still has its audio.
TEST_F(EvictSessionTest, VideoOnlyDeletesVideoAndSetsNoMark) {
  touch(dir_ / "S1-screen.mov", 1);
  auto report = evict({}, true, MediaScope::kVideoOnly);
  ASSERT_TRUE(report);
  EXPECT_EQ(sorted(report->files), (std::vector<std::string>{"S1-screen.mov", "video.mp4"}));
  EXPECT_TRUE(fs::exists(audio_));
  EXPECT_TRUE(fs::exists(stem_));
  EXPECT_EQ(evicted_at("S1"), "");
}

TEST_F(EvictSessionTest, SupersededKeepsTheSessionsCurrentAudio) {
  {
    auto conn = db_.get_connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute(
        "UPDATE sessions SET audio_path = 'audio.wav', mic_audio_path = 'S1-mic.wav' WHERE id = "
        "'S1'"));
  }
  // The microphone cleaned by echo cancellation is as current as the captured one.
  const fs::path cleaned = touch(dir_ / "S1-mic-clean.wav", 3);
  auto row = db_.get_session("S1");
  // The outer check covers the query, the inner one whether the row exists.
  ASSERT_TRUE(row && *row);
  MediaPathSet referenced = referenced_media_paths(db_, **row);
  // The row names two files; the cleaned microphone joins them without a column of its own set
  // here.
  EXPECT_EQ(referenced, (MediaPathSet{audio_, mic_, cleaned}));

  auto report = evict({video_}, false, MediaScope::kSuperseded, referenced);
  ASSERT_TRUE(report) << report.error().full_message();
  EXPECT_EQ(report->files, std::vector<std::string>{"video.mp4"});
  // Referenced audio is no candidate at all, so it is not reported as held back either.
  EXPECT_EQ(report->sync_blocked, std::vector<std::string>{"stems/spk1.wav"});
  EXPECT_TRUE(fs::exists(audio_));
  EXPECT_TRUE(fs::exists(mic_));
  EXPECT_TRUE(fs::exists(cleaned));
  EXPECT_FALSE(fs::exists(video_));
  EXPECT_EQ(evicted_at("S1"), "");

  // Without any current audio the scope selects nothing.
  auto none = evict({}, true, MediaScope::kSuperseded, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, EvictReport{});
}

// A bare name belongs to the session's folder, a relative path with separators to the scope root,
// and an absolute path stays as it is. Backslashes count as separators, so both spellings of the
// meetings path resolve alike.
TEST_F(EvictSessionTest, StoredMediaPathsResolveAgainstScopeOrFolder) {
  struct Case {
    const char* stored;
    fs::path expected;
  } cases[] = {
      {"audio.wav", dir_ / "audio.wav"},
      {"meetings/x/a.wav", root() / "meetings" / "x" / "a.wav"},
      {"meetings\\x\\a.wav", root() / "meetings" / "x" / "a.wav"},
      {"/elsewhere/a.wav", "/elsewhere/a.wav"},
  };
  for (const auto& c : cases) {
    auto p = resolve_session_media_path(db_, "S1", c.stored);
    ASSERT_TRUE(p) << c.stored << ": " << p.error().full_message();
    EXPECT_EQ(*p, c.expected) << c.stored;
  }
  // An unknown session is an error even for a bare name, as there is no folder to resolve it
  // against.
  EXPECT_FALSE(resolve_session_media_path(db_, "missing", "audio.wav"));
}

TEST_F(EvictSessionTest, RecordingMarkGoesIntoItsIndex) {
  fs::path rec = folder("Recordings/rec1");
  RecordingFrontmatter fm;
  fm.display_name = "Voice note";
  fm.recorded_at = "2024-01-02T03:04:05Z";
  fm.media = "audio";
  fm.session_id = "R1";
  ASSERT_TRUE(write_recording_note(rec / "index.md", fm, "Body text\n"));
  touch(rec / "R1.wav", 9);
  // A recording's mark lives in its index.md, so no database is passed.
  EvictionContext ctx{db::SessionKind::kRecording, "R1", rec, nullptr, &clock_};
  auto report = evict_session_media_files(rec, "R1", {}, true, MediaScope::kAll, {}, ctx);
  ASSERT_TRUE(report) << report.error().full_message();
  EXPECT_EQ(report->files, std::vector<std::string>{"R1.wav"});
  auto note = read_recording_index(rec);
  ASSERT_TRUE(note) << note.error().full_message();
  EXPECT_EQ(note->frontmatter.media_evicted_at, kFakeNow);
  // Storing the mark rewrites the frontmatter only; the body has to come back unchanged.
  EXPECT_EQ(note->body, "Body text\n");
}

// Files are deleted before the mark is stored. When index.md is missing the call returns an error
// although R2.wav is already gone, so an error does not mean that nothing was deleted.
TEST_F(EvictSessionTest, RecordingWithoutIndexFailsAfterDeleting) {
  fs::path rec = folder("Recordings/rec2");
  touch(rec / "R2.wav");
  EvictionContext ctx{db::SessionKind::kRecording, "R2", rec, nullptr, &clock_};
  auto report = evict_session_media_files(rec, "R2", {}, true, MediaScope::kAll, {}, ctx);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().message(), "recording index.md not found in " + rec.string());
  EXPECT_FALSE(fs::exists(rec / "R2.wav"));
}

}  // namespace
}  // namespace vellumio::vault::testing
