// The hand-off of a stopped session to batch transcription (close without a second pass, or a
// named worker thread), and the small transcript and stem operations of post-processing.
#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/session_updates.h"
#include "managers/processing_progress.h"
#include "stt/session/session_service.h"
#include "stt/session_service_fixture.h"
#include "stt/wav_fixture.h"
#include "util/log.h"
#include "vault/markdown/transcript.h"
#include "vault/notes/recording_note.h"

namespace vellumio::stt {
namespace {

namespace fs = std::filesystem;
using managers::StageState;
using nlohmann::json;
using vellumio::testing::read_file;
using vellumio::testing::write_file;

// A transcript line covering [start, end).
std::string line(int i, int64_t start, int64_t end, std::string speaker = "") {
  // An empty speaker leaves the key out, so the line reads back as unlabelled rather than as
  // labelled with "". The closing newline lets calls be joined with + into a valid transcript
  // file.
  json j = {{"i", i}, {"start_ms", start}, {"end_ms", end}, {"text", "words"}};
  if (!speaker.empty()) j["speaker"] = speaker;
  return j.dump() + "\n";
}

// Replaces the three hooks through which a hand-off starts further work with recorders, so a test
// calls `complete_session_transcription` and then compares what was started, the stored row, the
// stages and the events.
class HandOffTest : public testing::SessionServiceTest {
 protected:
  void SetUp() override {
    SessionServiceTest::SetUp();
    settings.auto_process_after_meeting = true;
    settings.diarization_enabled = true;
    // The name is recorded before the error is looked at, so a refused start still shows up in
    // `spawned_`. The returned Status is what the service sees as the outcome of starting the
    // thread.
    service.spawn_thread = [this](std::string_view name, std::function<void()>) -> Status {
      std::lock_guard l(m_);
      spawned_.emplace_back(name);
      if (spawn_error_) return fail("{}", *spawn_error_);
      return {};  // the body is not run: these tests look at the decision only
    };
    // Both automatic processing hooks write to one list. The prefix tells which of the two ran, so
    // a recording sent down the meeting path would show.
    service.auto_processing.run_auto_processing = [this](const std::string& id) {
      std::lock_guard l(m_);
      auto_processed_.push_back("meeting:" + id);
    };
    service.auto_processing.auto_process_recording = [this](const std::string& id) {
      std::lock_guard l(m_);
      auto_processed_.push_back("recording:" + id);
    };
  }

  // The pool's tasks record into members of this class: they finish before those go.
  ~HandOffTest() override { app.pool().shutdown(); }

  // A stopped session of `kind` with the given provider and duration, its live transcript
  // covering [0, coverage_ms).
  db::MeetingSession stopped(const std::string& id, std::string provider,
                             std::optional<double> duration_seconds, int64_t coverage_ms,
                             db::SessionKind kind = db::SessionKind::kMeeting) {
    // The same session is stored and returned, so the row and the value handed to the service
    // start out equal. Start and end lie 100 s apart, the duration most tests pass. The calendar
    // event in the metadata belongs to no transcription step, which lets a test see that updates
    // keep foreign keys.
    db::MeetingSession s;
    s.id = id;
    s.kind = kind;
    s.capture_mode = db::CaptureMode::kDual;
    s.started_at = "2026-01-01T10:00:00Z";
    s.ended_at = "2026-01-01T10:01:40Z";
    s.status = "processing";
    s.folder_id = "M/" + id;
    s.stt_provider = std::move(provider);
    s.duration_seconds = duration_seconds;
    s.metadata = R"({"calendar_event":{"id":"e1"}})";
    EXPECT_TRUE(service.database.insert_session(s));
    fs::create_directories(folder(*s.folder_id));
    // For a coverage of 44,999 ms the lines are [0, 22,499) and [0, 44,999). Added up they give
    // 67,498 ms, well over the share needed for a skip, while their union stays just under it.
    // Counting overlaps twice would therefore turn the "below-share" case around.
    std::string lines;
    // Two overlapping lines: only their union counts.
    if (coverage_ms > 0) lines = line(0, 0, coverage_ms / 2) + line(1, 0, coverage_ms);
    // With no coverage the file is still written, but empty: the session then has a transcript
    // file without lines, not a missing one.
    write_file(folder(*s.folder_id) / "transcript.jsonl", lines);
    return s;
  }
  db::MeetingSession row(const std::string& id) {
    // The lookup can fail, or succeed without finding a row; both are test failures. A blank
    // session is returned then, so the caller's comparisons fail instead of reading through an
    // empty result.
    auto r = service.database.get_session(id);
    EXPECT_TRUE(r && *r);
    return r && *r ? **r : db::MeetingSession{};
  }
  std::vector<std::string> spawned() {
    std::lock_guard l(m_);
    return spawned_;
  }
  std::vector<std::string> auto_processed() {
    // The pool is not started again, so call this after the last hand-off of a test.
    app.pool().shutdown();  // waits for what the hand-off queued
    // Taken only after the shutdown: the queued hooks need `m_` themselves, and waiting for them
    // while holding it would never end.
    std::lock_guard l(m_);
    return auto_processed_;
  }
  // The stage of the session's run; an empty record (pending, no id) when there is none.
  managers::StageProgress stage(const std::string& id, std::string_view stage) {
    if (auto run = registry->get(id)) {
      for (const auto& s : run->stages)
        if (s.id == stage) return s;
    }
    return {};
  }
  std::vector<json> lifecycle(const std::string& id) {
    std::vector<json> out;
    for (const auto& e : events->events()) {
      // Other events are passed over before parsing, so only lifecycle payloads have to carry a
      // session id.
      if (e.name != "session-lifecycle") continue;
      auto j = json::parse(e.payload);
      if (j["session_id"] == id) out.push_back(j);
    }
    return out;
  }

  // Guards the two lists, which pool tasks and the spawn hook append to while the test may be
  // reading them.
  std::mutex m_;
  std::vector<std::string> spawned_;
  std::vector<std::string> auto_processed_;
  // Set it before the hand-off. While it is empty, every start succeeds.
  std::optional<std::string> spawn_error_;
};

// The first row is the plain skip, and the others each change what it takes to get there. The
// share needed is 45%: with 100 s of audio, 45,000 ms of live lines is enough and 44,999 ms is
// not.
TEST_F(HandOffTest, DecisionTable) {
  struct Case {
    const char* id;
    const char* provider;  // the session's
    // The live provider the caller names at the hand-off. Without one there is no skip, even when
    // the stored provider is a live one and the lines cover everything.
    std::optional<std::string> live;
    std::optional<double> duration_seconds;
    int64_t coverage_ms;
    bool skip;
  };
  // In "rounds-to-zero" 0.0004 s is 0.4 ms, which becomes 0 as whole milliseconds. There is no
  // share of a zero length, so such a session goes to the worker like one with no duration.
  const std::vector<Case> cases = {
      {"covered", "deepgram_live", "deepgram_live", 100.0, 100'000, true},
      {"at-share", "deepgram_live", "deepgram_live", 100.0, 45'000, true},
      {"below-share", "deepgram_live", "deepgram_live", 100.0, 44'999, false},
      {"local-batch", "local_batch", "local_batch", 100.0, 100'000, false},
      {"pending", "pending", "pending", 100.0, 100'000, false},
      {"no-provider", "", "", 100.0, 100'000, false},
      {"mismatch", "deepgram_live", "deepgram", 100.0, 100'000, false},
      {"retranscribe", "deepgram_live", std::nullopt, 100.0, 100'000, false},
      {"no-duration", "deepgram_live", "deepgram_live", std::nullopt, 100'000, false},
      {"rounds-to-zero", "deepgram_live", "deepgram_live", 0.0004, 100'000, false},
      {"no-live-lines", "deepgram_live", "deepgram_live", 100.0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto s = stopped(c.id, c.provider, c.duration_seconds, c.coverage_ms);
    // The decision is first checked alone, with the coverage given. The hand-off below gets no
    // such number and has to find it from the transcript file, so both ways must come to the same
    // answer.
    EXPECT_EQ(live_transcript_covers(s, c.live, c.coverage_ms), c.skip);
    // All cases share one service and the list keeps growing, so what counts is the growth per
    // case: none for a skip, exactly one otherwise.
    const size_t before = spawned().size();
    service.complete_session_transcription(s, c.live);
    const auto names = spawned();
    if (c.skip) {
      EXPECT_EQ(names.size(), before);
      EXPECT_EQ(row(c.id).status, "completed");
    } else {
      // Stops the test when nothing was started, since `back()` needs a non-empty list.
      ASSERT_EQ(names.size(), before + 1);
      EXPECT_EQ(names.back(), std::string("session-stt-") + c.id);
      EXPECT_EQ(row(c.id).status, "processing");  // the worker writes the outcome
      EXPECT_EQ(stage(c.id, "transcribing").state, StageState::kRunning);
    }
  }
}

TEST_F(HandOffTest, ASkipClosesTheSessionAsABatchPassWould) {
  // The page is written without a duration. The value read back at the end can then only have come
  // from the hand-off.
  write_file(folder("M/rec") / "index.md",
             "---\ndisplay_name: Talk\nrecorded_at: 2026-01-01T10:00:00Z\nmedia: audio\n"
             "session_id: rec\n---\n\nBody\n");
  // 45,000 ms of 100 s is the smallest coverage that still skips at this length.
  const auto s = stopped("rec", "deepgram_live", 100.0, 45'000, db::SessionKind::kRecording);
  log::CaptureSink logs;
  service.complete_session_transcription(s, "deepgram_live");

  EXPECT_TRUE(spawned().empty());
  EXPECT_TRUE(logs.contains(
      log::Level::info,
      "Skipping cloud batch re-transcription for 'rec': live already covered 45s of 100s (45%) "
      "with provider 'deepgram_live'. Re-running would bill the same audio twice for slightly "
      "different chunk boundaries."));
  // No run was open: the hand-off planned one, the mixing behind it.
  EXPECT_EQ(stage("rec", "mixing_audio").state, StageState::kCompleted);
  // The stage ends as skipped and not as completed, with a message for the user, while the session
  // itself counts as completed.
  const auto transcribing = stage("rec", "transcribing");
  EXPECT_EQ(transcribing.state, StageState::kSkipped);
  EXPECT_EQ(transcribing.message, "Live transcription already covered this audio");

  const auto r = row("rec");
  EXPECT_EQ(r.status, "completed");
  EXPECT_EQ(r.stt_provider, "deepgram_live");
  // The new "transcription" object joins the calendar event instead of replacing it. The coverage
  // is the union of the live lines, 45,000 ms, not the 67,500 ms their lengths add up to.
  EXPECT_EQ(r.metadata,
            R"({"calendar_event":{"id":"e1"},"transcription":{"live_coverage_ms":45000,)"
            R"("mode":"live_only","provider":"deepgram_live","skipped_cloud_batch":true}})");
  const auto sent = lifecycle("rec");
  // Exactly one event: a second would announce the same end twice, and with none the next line
  // would have nothing to read.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], json::parse(R"({"session_id":"rec","kind":"recording","capture_mode":"dual",
      "runtime_state":"inactive","status":"completed","started_at":"2026-01-01T10:00:00Z",
      "ended_at":"2026-01-01T10:01:40Z","error":null})"));
  // The recording page refreshed and the automatic processing started, as after a batch pass.
  auto doc = vault::read_recording_index(folder("M/rec"));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->frontmatter.duration_secs, 100.0);
  EXPECT_EQ(auto_processed(), std::vector<std::string>{"recording:rec"});
}

TEST_F(HandOffTest, ASkipWithoutAutomaticProcessingStartsNone) {
  settings.auto_process_after_meeting = false;
  // 90,000 ms of 100 s is well over the share, so the session closes without a worker and the
  // setting alone decides what follows.
  const auto s = stopped("m1", "deepgram_live", 100.0, 90'000);
  service.complete_session_transcription(s, "deepgram_live");
  EXPECT_EQ(row("m1").status, "completed");
  // The helper drains the pool before it looks, so a task queued late would still be caught here.
  EXPECT_TRUE(auto_processed().empty());
}

TEST_F(HandOffTest, AFinishedRunIsReplacedAndAnOpenOneKept) {
  // The id is stored with blanks around it; the plan must hold it trimmed, as "template:my_items".
  settings.default_meeting_action_items_template_id = "  my_items ";
  const auto done = stopped("done", "deepgram_live", 100.0, 0);
  // Failing the unfinished stages closes this run, which the assertion below confirms through
  // `finished_at`. That is what makes it a finished run to be replaced.
  registry->begin("done", {{"mixing_audio", true}, {"transcribing", true}});
  registry->fail_unfinished("done", true);
  ASSERT_TRUE(registry->get("done")->finished_at);
  service.complete_session_transcription(done, std::nullopt);

  const auto run = registry->get("done");
  ASSERT_TRUE(run);
  EXPECT_FALSE(run->finished_at);
  EXPECT_FALSE(run->failed);
  // The expected plan comes from the same builder the service can use, so the comparison is about
  // the options derived from settings and session: template, diarization and automatic processing.
  managers::StagePlanOptions options;
  options.action_items_stage = "template:my_items";
  options.diarize = true;
  options.auto_process = true;
  std::vector<std::string> ids, planned;
  for (const auto& st : run->stages) ids.push_back(st.id);
  for (const auto& [id, required] : managers::build_stage_plan(options)) planned.push_back(id);
  EXPECT_EQ(ids, planned);
  EXPECT_EQ(stage("done", "mixing_audio").state, StageState::kCompleted);
  EXPECT_EQ(stage("done", "transcribing").state, StageState::kRunning);

  // The pipeline's own open run is left as it is.
  const auto open = stopped("open", "deepgram_live", 100.0, 0);
  // Two stages, one of them active and neither finished, make an open run that differs from any
  // plan the hand-off would build.
  registry->begin("open", {{"preparing", true}, {"transcribing", true}});
  registry->set_stage("open", "preparing");
  const auto before = registry->get("open");
  service.complete_session_transcription(open, std::nullopt);
  // The whole record is compared, so not even "transcribing" may be set to running here, unlike in
  // the replaced run. The worker is started all the same.
  EXPECT_EQ(registry->get("open"), before);
  EXPECT_EQ(spawned(), (std::vector<std::string>{"session-stt-done", "session-stt-open"}));
}

TEST_F(HandOffTest, ImportsThatAskForNoProcessingPlanNone) {
  db::MeetingSession s;
  // The import's own mode beats the setting, which is on. Once the metadata is gone, the setting
  // decides again.
  s.metadata = R"({"import":{"processing_mode":"transcribe_only"}})";
  settings.auto_process_after_meeting = true;
  EXPECT_FALSE(hand_off_stage_options(settings, s).auto_process);
  s.metadata.reset();
  EXPECT_TRUE(hand_off_stage_options(settings, s).auto_process);
  // Nothing is left of a blank id after trimming, so the plan has no action items stage at all,
  // rather than one named after an empty template.
  settings.default_meeting_action_items_template_id = "   ";
  EXPECT_FALSE(hand_off_stage_options(settings, s).action_items_stage);
  s.kind = db::SessionKind::kRecording;
  EXPECT_TRUE(hand_off_stage_options(settings, s).is_recording);
}

TEST_F(HandOffTest, AWorkerThatCannotStartFailsTheSessionVisibly) {
  spawn_error_ = "Resource temporarily unavailable";
  const auto s = stopped("s1", "local_batch", 100.0, 0);
  log::CaptureSink logs;
  service.complete_session_transcription(s, std::nullopt);

  // One text serves the log, the failed stage and the lifecycle event, so the user reads the same
  // reason wherever the failure is shown.
  const std::string error =
      "Failed to spawn batch transcription worker for session 's1': Resource temporarily "
      "unavailable";
  EXPECT_TRUE(logs.contains(log::Level::error, error));
  const auto transcribing = stage("s1", "transcribing");
  EXPECT_EQ(transcribing.state, StageState::kFailed);
  EXPECT_EQ(transcribing.message, error);
  // With no worker to write the outcome, the hand-off has to do it; otherwise the row would stay
  // at "processing".
  EXPECT_EQ(row("s1").status, "failed");
  const auto sent = lifecycle("s1");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["status"], "failed");
  EXPECT_EQ(sent[0]["runtime_state"], "inactive");
  EXPECT_EQ(sent[0]["error"], error);
}

// ---- Speaker labels --------------------------------------------------------------------------

TEST_F(HandOffTest, SpeakerLabelsAreWrittenOnlyWhenOneChanges) {
  const fs::path dir = folder("labels");
  fs::create_directories(dir);
  // Key order and spacing no writer produces: any rewrite would show.
  const std::string stored =
      R"({"text":"hi","i":0,"start_ms":0,"end_ms":900,"speaker":"Ann"})"
      "\n"
      R"({"i":1, "start_ms":900,"end_ms":1800,"text":"yo","lang":"en"})"
      "\n"
      R"({"i":2,"start_ms":1800,"end_ms":2000,"speaker":"Bo","text":"ok","x":[1]})"
      "\n";
  write_file(dir / "transcript.jsonl", stored);

  // Labels go by position, and nullopt means no speaker. The second line has none, so all three
  // match and the file is not written.
  auto same = apply_speaker_labels(dir, {"Ann", std::nullopt, "Bo"});
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(*same, 0u);
  EXPECT_EQ(read_file(dir / "transcript.jsonl"), stored);

  // Four labels for three lines cannot be matched by position, so the call is refused before
  // anything is written.
  auto misaligned = apply_speaker_labels(dir, {"Ann", std::nullopt, "Bo", "Cy"});
  ASSERT_FALSE(misaligned);
  EXPECT_EQ(misaligned.error().message(),
            "transcript has 3 segments but 4 speaker labels were supplied; refusing to write a "
            "misaligned relabel");
  EXPECT_EQ(read_file(dir / "transcript.jsonl"), stored);

  // "Ann" becomes "You" and the unlabelled line gains a speaker, while "Bo" stays: two changes.
  auto changed = apply_speaker_labels(dir, {"You", "SPEAKER_1", "Bo"});
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, 2u);
  auto lines = vault::markdown::transcript::read_transcript_segments(dir, "transcript.jsonl");
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_EQ((*lines)[0].speaker, "You");
  EXPECT_EQ((*lines)[1].speaker, "SPEAKER_1");
  EXPECT_EQ((*lines)[1].lang, "en");  // everything else of a line is kept
  // The key "x" is no field of a segment and comes back through `extra`.
  EXPECT_EQ((*lines)[2].extra.size(), 1u);

  // A label taken away counts as a change too.
  EXPECT_EQ(apply_speaker_labels(dir, {std::nullopt, "SPEAKER_1", "Bo"}).value_or(9), 1u);

  const fs::path empty = folder("empty");
  fs::create_directories(empty);
  // An error would come out as 9, a count no case here expects, so a failed call cannot pass for
  // zero changes.
  EXPECT_EQ(apply_speaker_labels(empty, {}).value_or(9), 0u);  // no file: no lines, no labels
  EXPECT_FALSE(fs::exists(empty / "transcript.jsonl"));
}

TEST(CollectSegmentSpeakers, InOrder) {
  std::vector<vault::markdown::TranscriptSegment> segs(3);
  // The middle segment stays unlabelled. Its place must be held by nullopt, or the labels would no
  // longer line up with the segments by index, as `apply_speaker_labels` needs them to.
  segs[0].speaker = "You";
  segs[2].speaker = "SPEAKER_1";
  EXPECT_EQ(collect_segment_speakers(segs),
            (std::vector<std::optional<std::string>>{"You", std::nullopt, "SPEAKER_1"}));
}

// ---- WAV sample rate ---------------------------------------------------------------------------

TEST(ReadWavSampleRate, HeaderOnly) {
  vellumio::testing::TempDir dir;
  testing::WavBytes wav;
  wav.sample_rate = 44100;
  wav.data = std::string(400, '\1');
  testing::write_wav(dir / "ok.wav", wav);
  // Announces far more samples than it holds: the samples are never read.
  wav.announced_data = 1'000'000;
  testing::write_wav(dir / "short_data.wav", wav);
  // A plain PCM WAV header takes 44 bytes, so the first 30 stop inside it.
  const std::string whole = read_file(dir / "ok.wav");
  write_file(dir / "cut_header.wav", whole.substr(0, 30));

  EXPECT_EQ(read_wav_sample_rate(dir / "ok.wav").value_or(0), 44100u);
  EXPECT_EQ(read_wav_sample_rate(dir / "short_data.wav").value_or(0), 44100u);
  for (const char* name : {"cut_header.wav", "missing.wav"}) {
    SCOPED_TRACE(name);
    auto r = read_wav_sample_rate(dir / name);
    ASSERT_FALSE(r);
    // The cause after the prefix differs between a cut header and a missing file. Only the prefix
    // is compared, and the length check then asks that some cause follows it.
    const std::string prefix = "Failed to open WAV '" + (dir / name).string() + "': ";
    EXPECT_EQ(r.error().message().substr(0, prefix.size()), prefix);
    EXPECT_GT(r.error().message().size(), prefix.size());
  }
}

}  // namespace
}  // namespace vellumio::stt
