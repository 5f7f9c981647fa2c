/*
 * Checks what happens around the end of a transcription run: clearing live lines before a batch
 * result replaces them, recording a failure, telling the front end and starting the follow-up
 * processing. The cases use files in a test vault and rows in a database, and a failure is
 * followed through the stored row, the run registry and the recorded events. Follow-up work and
 * the rewrite of a meeting file run on the app's thread pool, so those cases poll, or shut the
 * pool down, before they look at the outcome.
 */
#include "stt/session/session_completion.h"

#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "db/session_updates.h"
#include "stt/session_service_fixture.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "vault/notes/recording_note.h"

namespace vellumio::stt {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::SessionServiceTest;
using vellumio::testing::read_file;
using vellumio::testing::write_file;

TEST(MergeSessionMetadata, Table) {
  const json patch = {{"transcription", {{"provider", "groq"}}}};
  struct Case {
    std::optional<std::string> existing;
    std::string expected;
  };
  // The patch replaces whole top-level keys and does not merge below them: the old error and keep
  // under transcription go, while z stays. A stored value that is valid JSON but no object is kept
  // under "value"; text that does not parse is dropped. Comparing strings works because nlohmann's
  // json writes object keys in sorted order.
  const std::vector<Case> cases = {
      {R"([1,2])", R"({"transcription":{"provider":"groq"},"value":[1,2]})"},
      {"not json", R"({"transcription":{"provider":"groq"}})"},
      {std::nullopt, R"({"transcription":{"provider":"groq"}})"},
      {R"({"z":1,"transcription":{"error":"x","keep":true}})",
       R"({"transcription":{"provider":"groq"},"z":1})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(merge_session_metadata(c.existing, patch), c.expected) << c.existing.value_or("-");
}

class CompletionTest : public SessionServiceTest {
 protected:
  // Writes the given spans as the folder's whole live transcript, replacing an earlier one, and
  // keeps their order so that unsorted input can be tested.
  void live(const std::string& folder_id, const std::vector<std::pair<int, int>>& spans) {
    std::string text;
    int i = 0;
    for (auto [s, e] : spans)
      text += json{{"i", i++}, {"start_ms", s}, {"end_ms", e}, {"text", "x"}}.dump() + "\n";
    write_file(folder(folder_id) / "transcript.jsonl", text);
  }
  std::vector<RecordingEventSink::Event> named(std::string_view name) const {
    std::vector<RecordingEventSink::Event> out;
    for (auto& e : events->events())
      if (e.name == name) out.push_back(e);
    return out;
  }
};

TEST_F(CompletionTest, LiveCoverageAndExistence) {
  add_session("s1", "M/a");
  live("M/a", {{0, 5000}, {4000, 9000}, {12000, 12000}});
  // Overlaps count once: 0-5000 and 4000-9000 together cover 9000 ms, not 10,000, and the span of
  // zero length adds nothing.
  EXPECT_EQ(live_transcript_coverage_ms(service, "s1"), 9000);
  EXPECT_TRUE(live_segments_exist(service, "s1"));

  // Out of order, with one span inside another: 5000 + 1000 = 6000, and 500-800 adds nothing. Gaps
  // between spans are not counted.
  live("M/a", {{20000, 25000}, {0, 1000}, {500, 800}});
  EXPECT_EQ(live_transcript_coverage_ms(service, "s1"), 6000);

  add_session("s2", "M/b");  // folder without a transcript
  // No transcript, no folder and no such session all read as zero coverage rather than as an
  // error.
  EXPECT_EQ(live_transcript_coverage_ms(service, "s2"), 0);
  EXPECT_FALSE(live_segments_exist(service, "s2"));
  add_session("s3", std::nullopt);
  EXPECT_FALSE(live_segments_exist(service, "s3"));
  EXPECT_EQ(live_transcript_coverage_ms(service, "unknown"), 0);
}

TEST_F(CompletionTest, ClearLiveTranscriptReturnsItsFailure) {
  add_session("s1", "M/a");
  live("M/a", {{0, 1000}});
  // Clearing empties the file and leaves it in place; an empty file counts as having no live
  // segments.
  ASSERT_TRUE(clear_live_vault_transcript(service, "s1"));
  EXPECT_EQ(read_file(folder("M/a") / "transcript.jsonl"), "");
  EXPECT_FALSE(live_segments_exist(service, "s1"));

  add_session("s2", std::nullopt);
  EXPECT_TRUE(clear_live_vault_transcript(service, "s2"));  // nothing to clear

  // A folder where the transcript file should be: the clear fails and says so.
  add_session("s3", "M/c");
  // The inner folder keeps the directory from being empty, so it cannot simply be removed or
  // replaced, and it must still be there after the failed clear.
  fs::create_directories(folder("M/c") / "transcript.jsonl" / "inner");
  log::CaptureSink logs;
  auto r = clear_live_vault_transcript(service, "s3");
  EXPECT_FALSE(r);
  EXPECT_TRUE(logs.contains(log::Level::warn, "Failed to clear live transcript.jsonl for 's3': "));
  EXPECT_TRUE(fs::is_directory(folder("M/c") / "transcript.jsonl" / "inner"));

  // A folder id the database holds but that cannot be a folder.
  db::MeetingSession bad;
  // The row goes straight into the database with an id that would climb out of the parent folder.
  // Unlike a session with no folder, which has nothing to clear and succeeds, this one must report
  // failure.
  bad.id = "s4";
  bad.started_at = "2026-01-01T10:00:00Z";
  bad.folder_id = "../outside";
  ASSERT_TRUE(service.database.insert_session(bad));
  r = clear_live_vault_transcript(service, "s4");
  EXPECT_FALSE(r);
  EXPECT_TRUE(logs.contains(
      log::Level::warn,
      "clear_live_vault_transcript: could not resolve meeting dir for 's4' — live segments (if "
      "any) will not be cleared before batch insert"));
}

// The cleanup the user applied was made of the lines being replaced: it goes with them, so that
// the new pass's lines are the meeting's transcript. A folder with no cleanup is left as it is.
TEST_F(CompletionTest, ClearingTheTranscriptRemovesTheCleanupMadeOfIt) {
  add_session("s1", "M/a");
  live("M/a", {{0, 1000}});
  write_file(folder("M/a") / "transcript.cleaned.jsonl",
             "{\"i\":0,\"start_ms\":0,\"end_ms\":1000,\"text\":\"Tidied.\"}\n");
  ASSERT_TRUE(clear_live_vault_transcript(service, "s1"));
  EXPECT_EQ(read_file(folder("M/a") / "transcript.jsonl"), "");
  EXPECT_FALSE(fs::exists(folder("M/a") / "transcript.cleaned.jsonl"));
  // A second clear finds no cleanup to remove and still succeeds, so the call can be repeated.
  EXPECT_TRUE(clear_live_vault_transcript(service, "s1"));
}

TEST_F(CompletionTest, MarkTranscriptionFailed) {
  // This copy of the session goes stale when the calendar key is written below. The result must
  // hold that key too, so the merge has to start from the stored row, not from the copy's
  // metadata.
  auto s = add_session("s1", "M/a", db::SessionKind::kMeeting, R"({"keep":1})");
  registry->begin("s1", {{"transcribing", true}, {"summary", true}});
  // Written by someone else after the row was read: kept.
  ASSERT_TRUE(db::set_session_metadata_key(service.database, "s1", "calendar", "x"));

  mark_transcription_failed(service, s, "Deepgram transcription failed");

  auto row = service.database.get_session("s1");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->status, "failed");
  // The provider column keeps its value although the run failed; only the metadata says
  // "unresolved".
  EXPECT_EQ((*row)->stt_provider, "deepgram");
  EXPECT_EQ(json::parse(*(*row)->metadata),
            json::parse(R"({"calendar":"x","keep":1,"transcription":)"
                        R"({"error":"Deepgram transcription failed","provider":"unresolved"}})"));
  auto state = registry->get("s1");
  ASSERT_TRUE(state);
  // The stage that was to transcribe carries the error, and the stage after it is skipped, so the
  // run is not left waiting for a summary.
  EXPECT_EQ(state->stages[0].state, managers::StageState::kFailed);
  EXPECT_EQ(state->stages[0].message, "Deepgram transcription failed");
  EXPECT_EQ(state->stages[1].state, managers::StageState::kSkipped);

  auto lifecycle = named("session-lifecycle");
  ASSERT_EQ(lifecycle.size(), 1u);
  EXPECT_EQ(json::parse(lifecycle[0].payload),
            json::parse(R"({"session_id":"s1","kind":"meeting","capture_mode":"system_audio",)"
                        R"("runtime_state":"inactive","status":"failed",)"
                        R"("started_at":"2026-01-01T10:00:00Z","ended_at":"2026-01-01T11:00:00Z",)"
                        R"("error":"Deepgram transcription failed"})"));
}

TEST_F(CompletionTest, MarkFailedOnAMissingRowStillTellsTheFrontEnd) {
  // This session was never inserted, so the database update fails. That is logged, and the
  // lifecycle event still goes out.
  db::MeetingSession ghost;
  ghost.id = "ghost";
  log::CaptureSink logs;
  mark_transcription_failed(service, ghost, "boom");
  EXPECT_TRUE(
      logs.contains(log::Level::error, "Failed to mark session 'ghost' transcription as failed: "));
  EXPECT_EQ(named("session-lifecycle").size(), 1u);
}

TEST_F(CompletionTest, SegmentEventsInOrder) {
  vault::markdown::TranscriptSegment seg;
  seg.id = "x";
  seg.session_id = "s1";
  seg.text = "hi";
  emit_segment_events(service, seg);
  auto all = events->events();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "session-transcript");
  EXPECT_EQ(all[1].name, "meeting-transcript-segment");
  // The same payload goes out under two names, so listeners to either one get the full segment.
  EXPECT_EQ(all[0].payload, all[1].payload);
  EXPECT_EQ(json::parse(all[0].payload)["segment"]["text"], "hi");
  // From here on the sink returns an error for each event. The call gives nothing back to check;
  // the test only has to get through it.
  events->fail_with(Error("window gone"));
  emit_segment_events(service, seg);  // dropped quietly
}

TEST_F(CompletionTest, RecordingIndexRefresh) {
  auto s = add_session("r1", "Rec/r1", db::SessionKind::kRecording);
  s.duration_seconds = 61.5;
  {
    // A missing index file is not created, only warned about. The block ends the log capture
    // before the case that should succeed.
    log::CaptureSink logs;
    refresh_recording_index_md(service, s, {});
    EXPECT_TRUE(logs.contains(log::Level::warn,
                              "Failed to refresh recording index.md for session 'r1': "
                              "recording index.md not found in " +
                                  folder("Rec/r1").string()));
    EXPECT_FALSE(fs::exists(folder("Rec/r1") / "index.md"));
  }
  write_file(folder("Rec/r1") / "index.md",
             "---\ndisplay_name: Talk\nrecorded_at: 2026-01-01T10:00:00Z\nmedia: audio\n"
             "session_id: r1\n---\n\nBody\n");
  // For a recording the file is read right after the call, so the rewrite must be finished by
  // then. The length comes from the session passed in, and the body below the frontmatter has to
  // survive.
  refresh_recording_index_md(service, s, {});
  auto doc = vault::read_recording_index(folder("Rec/r1"));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->frontmatter.duration_secs, 61.5);
  EXPECT_NE(doc->body.find("Body"), std::string::npos);
}

TEST_F(CompletionTest, MeetingFileRewriteRunsOnThePool) {
  auto s = add_session("m1", "M/m1");
  // For a meeting the call returns before the file is written, so the test polls for it instead of
  // checking once.
  refresh_recording_index_md(service, s, {});
  EXPECT_TRUE(
      vellumio::testing::eventually([&] { return fs::exists(folder("M/m1") / "index.md"); }));
}

// Replaces the two processing hooks with ones that only note which was called and for which
// session. They run on pool threads, so the list is guarded by the mutex.
class AutoProcessTest : public CompletionTest {
 protected:
  void SetUp() override {
    CompletionTest::SetUp();
    service.auto_processing.run_auto_processing = [this](const std::string& id) {
      std::lock_guard l(m);
      ran.push_back("meeting:" + id);
    };
    service.auto_processing.auto_process_recording = [this](const std::string& id) {
      std::lock_guard l(m);
      ran.push_back("recording:" + id);
    };
  }
  // The hooks use this object's mutex and list, which are destroyed before the base fixture.
  // Stopping the pool here makes sure that no task touches them afterwards.
  ~AutoProcessTest() override { app.pool().shutdown(); }
  // Call this once, after all sessions have been handed in: the pool is shut down here and is not
  // started again.
  std::vector<std::string> started() {
    app.pool().shutdown();  // waits for the queued tasks
    std::lock_guard l(m);
    return ran;
  }
  std::mutex m;
  std::vector<std::string> ran;
};

TEST_F(AutoProcessTest, Table) {
  struct Case {
    const char* name;
    bool setting;
    std::optional<std::string> metadata;
    bool starts;
  };
  // A template of "none" stops processing whatever else is set. After that an explicit mode
  // decides over the setting, in both directions: transcribe_summarize starts with the setting
  // off, and transcribe_only stays put with it on. The same keys are also found under "import".
  // Metadata that does not parse leaves the decision to the setting.
  const std::vector<Case> cases = {
      {"setting on", true, std::nullopt, true},
      {"setting off", false, std::nullopt, false},
      {"transcribe_only with the setting on", true, R"({"processing_mode":"transcribe_only"})",
       false},
      {"store_only", true, R"({"processing_mode":"store_only"})", false},
      {"template none", true, R"({"summary_template_id":"none"})", false},
      {"transcribe_summarize with the setting off", false,
       R"({"processing_mode":"transcribe_summarize"})", true},
      {"transcribe_summarize with template none", false,
       R"({"processing_mode":"transcribe_summarize","summary_template_id":"none"})", false},
      {"unparsable metadata, setting on", true, "{", true},
      {"imported transcribe_only", true, R"({"import":{"processing_mode":"transcribe_only"}})",
       false},
      {"imported with template none", true, R"({"import":{"summary_template_id":"none"}})", false},
      {"imported to summarise", true,
       R"({"import":{"processing_mode":"transcribe_summarize","summary_template_id":"t1"}})", true},
  };
  int n = 0;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    settings.auto_process_after_meeting = c.setting;
    db::MeetingSession s;
    s.id = "s" + std::to_string(n++);
    s.metadata = c.metadata;
    EXPECT_EQ(should_auto_process_session(service, s), c.starts) << c.name;
    // Only sessions that should start are listed, so the comparison at the end also catches a hook
    // that ran for a skipped one.
    if (c.starts) expected.push_back("meeting:" + s.id);
  }
  // A recording goes to the other hook, which the prefix in the list shows.
  db::MeetingSession rec;
  rec.id = "rec";
  rec.kind = db::SessionKind::kRecording;
  settings.auto_process_after_meeting = true;
  EXPECT_TRUE(should_auto_process_session(service, rec));
  expected.push_back("recording:rec");
  auto got = started();
  // Pool tasks may finish in any order, so both lists are sorted before they are compared.
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

TEST_F(AutoProcessTest, SkipIsLoggedAndMeetingRunClosesItsStages) {
  {
    log::CaptureSink logs;
    db::MeetingSession s;
    s.id = "imp";
    s.metadata = R"({"processing_mode":"store_only"})";
    should_auto_process_session(service, s);
    EXPECT_TRUE(logs.contains(
        log::Level::info,
        "Skipping auto-process for imported session 'imp' (transcribe-only / no-summary)"));
  }
  registry->begin("m", {{"summary", true}});
  db::MeetingSession s;
  s.id = "m";
  settings.auto_process_after_meeting = true;
  ASSERT_TRUE(should_auto_process_session(service, s));
  // Draining the pool comes before the registry is read; otherwise the task might not have closed
  // the run yet.
  EXPECT_EQ(started(), std::vector<std::string>{"meeting:m"});
  auto st = registry->get("m");
  ASSERT_TRUE(st);
  // A summary that was never made ends as skipped: the run is finished and does not count as
  // failed.
  EXPECT_TRUE(st->finished_at);
  EXPECT_EQ(st->stages[0].state, managers::StageState::kSkipped);
  EXPECT_FALSE(st->failed);
}

}  // namespace
}  // namespace vellumio::stt
