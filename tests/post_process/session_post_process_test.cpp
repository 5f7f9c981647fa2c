/*
 * Runs finished recordings through post-processing against a real temporary database and checks
 * what ends up in the row, the transcript, the log, the events and the hand-off. Some tests queue
 * jobs on a channel and drain it with run_post_processing, which turns a job's failure into a
 * failed status and goes on; the others call post_process_session directly and look at its result.
 * Behaviour is steered by replacing members of the fixture's services before the run, since the
 * code under test calls them while it works. Tests that loop over cases share one database and one
 * event sink, so they pick out their results by session id.
 */
#include <nlohmann/json.hpp>
#include <thread>

#include "db/connection.h"
#include "db/session_updates.h"
#include "platform/audio_host/audio_host.h"
#include "post_process_fixture.h"
#include "support/speech.h"
#include "util/log.h"

namespace vellumio::managers::testing {
namespace {

using nlohmann::json;
using vellumio::testing::read_file;
using vellumio::testing::write_file;

// Parses the payloads in the order the sink holds them, so the last match for a session is its
// latest state. A payload that is not JSON throws and fails the test.
std::vector<json> lifecycle_events(const RecordingEventSink& sink) {
  std::vector<json> out;
  for (const auto& e : sink.events())
    if (e.name == "session-lifecycle") out.push_back(json::parse(e.payload));
  return out;
}

// ---- The thread ------------------------------------------------------------------------------

TEST_F(PostProcessTest, ThreadRunsJobsInOrderSurvivesAFailureAndExitsAfterTheQueue) {
  log::CaptureSink logs;
  auto a = add_session("a");
  auto c = add_session("c");
  db::MeetingSession gone;  // never inserted: its row "disappears"
  gone.id = "gone";
  gone.started_at = "2026-01-01T10:00:00Z";

  auto [tx, rx] = unbounded_channel<PostProcessJob>();
  for (const auto* s : {&a, &gone, &c}) {
    PostProcessJob job;
    job.session = *s;
    job.ended_at = "2026-01-01T10:05:00.000Z";
    job.recorded_duration_seconds = 300;
    ASSERT_TRUE(tx.send(std::move(job)));
  }
  // The receiver is moved into the thread, which needs the mutable lambda, while db and services
  // are borrowed by reference. That holds because join() comes before anything borrowed goes out
  // of scope.
  std::thread worker(
      [&, rx = std::move(rx)]() mutable { run_post_processing(std::move(rx), *db, services); });
  // The worker ends once the queue is empty and no sender is left. If tx stayed alive, join()
  // would wait for ever.
  tx = Sender<PostProcessJob>();  // the last sender goes with three jobs queued
  worker.join();

  // Read without the lock, as the worker has been joined. Two entries for three jobs: the one
  // whose row is missing never reaches the hand-off.
  ASSERT_EQ(hand_offs.size(), 2u);
  EXPECT_EQ(hand_offs[0].session_id, "a");
  EXPECT_EQ(hand_offs[1].session_id, "c");
  EXPECT_TRUE(logs.contains(log::Level::error,
                            "Post-processing failed for session 'gone': Session disappeared "
                            "during audio_path fixup"));
  auto lines = logs.lines();
  // Gives the position of the first line holding the text, or lines.size() when there is none, so
  // an absent line sorts after every line found. The last comparison below uses that to show that
  // 'c' did complete.
  auto index_of = [&](std::string_view needle) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].text.find(needle) != std::string::npos) return i;
    return lines.size();
  };
  // The first job must be complete before the second one starts, which shows that jobs run one
  // after another and not side by side.
  EXPECT_LT(index_of("Post-processing completed for session 'a'"),
            index_of("Post-processing started for session 'gone'"));
  EXPECT_LT(index_of("Post-processing started for session 'c'"),
            index_of("Session post-processing thread exiting"));
  EXPECT_LT(index_of("Post-processing completed for session 'c'"), lines.size());

  // The failed job: every open stage skipped, the run failed, one lifecycle event.
  auto run = registry->get("gone");
  // The registry still knows the run after its failure. No stage may remain open, or progress
  // would seem to go on for a job that has ended.
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->failed);
  for (const auto& stage : run->stages) EXPECT_FALSE(is_open(stage.state)) << stage.id;
  std::vector<json> failed;
  for (auto& e : lifecycle_events(*events))
    if (e["session_id"] == "gone") failed.push_back(e);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["status"], "failed");
  EXPECT_EQ(failed[0]["error"], "Session disappeared during audio_path fixup");
  EXPECT_EQ(failed[0]["runtime_state"], "inactive");
  // Empty even though the job's own session carried a start time.
  EXPECT_EQ(failed[0]["started_at"], "");
}

// An exception thrown by a callback must be caught per job. The row of 'a' becomes "failed", and
// 'b', queued behind it, still gets its hand-off.
TEST_F(PostProcessTest, AThrowingJobIsThatJobsFailureAndMarksTheRowFailed) {
  auto a = add_session("a");
  auto b = add_session("b");
  // Replaces the fixture's recorder, so the throw comes from inside the job itself. Only 'b' gets
  // as far as the push_back.
  services.hand_off = [this](const db::MeetingSession& s, const std::optional<std::string>&) {
    if (s.id == "a") throw std::runtime_error("hand-off exploded");
    std::lock_guard l(m);
    hand_offs.push_back({s.id, s.status, std::nullopt});
  };
  auto [tx, rx] = unbounded_channel<PostProcessJob>();
  for (const auto* s : {&a, &b}) {
    PostProcessJob job;
    job.session = *s;
    job.ended_at = "2026-01-01T10:05:00.000Z";
    tx.send(std::move(job));
  }
  tx = Sender<PostProcessJob>();
  // Runs on the test's own thread, so an exception that escaped would be reported here as a test
  // failure; on a std::thread it would end the process. It returns because the last sender was
  // dropped on the line before.
  run_post_processing(std::move(rx), *db, services);
  EXPECT_EQ(row("a").status, "failed");
  ASSERT_EQ(hand_offs.size(), 1u);
  EXPECT_EQ(hand_offs[0].session_id, "b");
}

// The first answer is kept, failures included: two checks ask for the host once and both say true.
// An unknown output device is thus treated like a loudspeaker, so echo cancellation is not left
// out merely because the host could not be reached.
TEST_F(PostProcessTest, AnAudioHostThatCannotBeHadCountsAsAnEchoPathAndIsAskedOnce) {
  int asked = 0;
  auto check = output_echo_path_check([&]() -> Result<std::shared_ptr<platform::AudioHost>> {
    ++asked;
    return fail("Connection refused");
  });
  log::CaptureSink logs;
  EXPECT_TRUE(check());
  EXPECT_TRUE(check());
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(logs.contains(log::Level::warn, "Connection refused"));
  // With no way to ask for a host at all, the answer is also true.
  EXPECT_TRUE(output_echo_path_check({})());
}

// ---- The live transcriber --------------------------------------------------------------------

// Whatever the live pass answers, its lines stay in the file: only a batch pass with lines of
// its own replaces them, so one that fails leaves the person the live transcript.
TEST_F(PostProcessTest, LiveOutcomesDecideTheTranscriptStatusAndHandOff) {
  // One live result and what must follow from it: the row's status, the runtime_state of the last
  // lifecycle event, and whether the hand-off names the live provider.
  struct Case {
    std::string name;
    Result<stt::LiveStopSummary> answer;
    std::string status;
    std::string runtime;
    bool passes_provider;
  };
  // Only a pass that returned segments and was not partial counts as the transcript: {3, false}
  // moves the session on to "enhancing" and makes the runtime inactive. An error, zero segments or
  // {3, true} leave it at "processing", still waiting for a batch pass.
  const std::vector<Case> cases = {
      {"error", fail("socket closed"), "processing", "finalizing", false},
      {"zero", stt::LiveStopSummary{0, false}, "processing", "finalizing", false},
      {"complete", stt::LiveStopSummary{3, false}, "enhancing", "inactive", true},
      {"partial", stt::LiveStopSummary{3, true}, "processing", "finalizing", false},
  };
  const std::string live_lines = R"({"i":0,"start_ms":0,"end_ms":1000,"text":"hello"})"
                                 "\n";
  // Rows, events and hand-offs pile up over the four cases. That is why the session ids differ,
  // the events are filtered by id and the hand-off is read with back().
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = add_session(c.name);
    write_file(folder(c.name) / "transcript.jsonl", live_lines);
    PostProcessJob job;
    job.session = s;
    job.ended_at = "2026-01-01T10:05:00.000Z";
    job.live_transcriber = std::make_shared<FakeLive>("deepgram_live", c.answer);
    ASSERT_TRUE(post_process_session(*db, services, std::move(job)));

    EXPECT_EQ(read_file(folder(c.name) / "transcript.jsonl"), live_lines);
    EXPECT_EQ(row(c.name).status, c.status);
    // Each match overwrites the one before, so the check sees the final event and not the earlier
    // ones. With no match it stays null and the comparisons fail.
    json last;
    for (auto& e : lifecycle_events(*events))
      if (e["session_id"] == c.name) last = e;
    EXPECT_EQ(last["runtime_state"], c.runtime);
    EXPECT_EQ(last["status"], c.status);
    ASSERT_FALSE(hand_offs.empty());
    EXPECT_EQ(hand_offs.back().session_id, c.name);
    // The provider is passed on just for the complete pass. In the other three cases the receiver
    // gets nullopt, and so is not told that a live transcript can stand.
    EXPECT_EQ(hand_offs.back().live_provider,
              c.passes_provider ? std::optional<std::string>("deepgram_live") : std::nullopt);
  }
}

// Speech synthesised at test time: the microphone stem speaks in seconds 0-3, the system stem
// (another voice) in seconds 4-7.
TEST_F(PostProcessTest, ACompleteLiveTranscriptIsRelabelledByStemEnergy) {
  constexpr uint32_t kRate = 16000;
  // Lays speech into an 8 s silent buffer, starting at `from` seconds. The cut to 3 s keeps the
  // two turns apart and the copy inside the buffer: from 4.0 starts at sample 64000 and ends at
  // 112000 at the latest, of 128000. Shorter speech is not stretched.
  auto place = [](std::vector<float> speech, double from) {
    std::vector<float> stem(8 * kRate, 0.0f);
    speech.resize(std::min(speech.size(), size_t(3 * kRate)));
    std::copy(speech.begin(), speech.end(), stem.begin() + long(from * kRate));
    return stem;
  };
  const auto mine = vellumio::testing::synthesize_speech_16k(
      "Good morning everyone, thanks for joining the weekly planning call.", "en");
  const auto theirs = vellumio::testing::synthesize_speech_16k(
      "Happy to be here, let us start with the release schedule.", "en+f3");

  log::CaptureSink logs;
  auto s = add_session("m1");
  PostProcessJob job;
  job.session = s;
  job.ended_at = "2026-01-01T10:00:08.000Z";
  job.mic_stem_path = folder("m1") / "m1-mic.wav";
  job.system_stem_path = folder("m1") / "m1-catap.wav";
  write_wav(*job.mic_stem_path, place(mine, 0.0), kRate);
  write_wav(*job.system_stem_path, place(theirs, 4.0), kRate);
  job.system_stem_duration_seconds = 8.0;
  // No cancellation and no offset estimate, so the stems on disk keep the energy pattern written
  // above, which the relabelling is to measure.
  services.stem_ops.echo_cancel = [](auto&&...) { return std::nullopt; };
  // Two unlabelled lines, one in each stem's turn.
  write_file(folder("m1") / "transcript.jsonl",
             R"({"i":0,"start_ms":500,"end_ms":2500,"text":"good morning everyone"})"
             "\n"
             R"({"i":1,"start_ms":4500,"end_ms":6500,"text":"happy to be here"})"
             "\n");
  // Two segments and not partial, so the live transcript is accepted as complete, which is the
  // case this relabelling is tested for.
  job.live_transcriber =
      std::make_shared<FakeLive>("deepgram_live", stt::LiveStopSummary{2, false});
  ASSERT_TRUE(post_process_session(*db, services, std::move(job)));

  std::vector<json> lines;
  std::istringstream in(read_file(folder("m1") / "transcript.jsonl"));
  for (std::string l; std::getline(in, l);) lines.push_back(json::parse(l));
  ASSERT_EQ(lines.size(), 2u);
  // 500-2500 ms lies in the microphone's turn, where the system stem is silent, so the line
  // becomes "You". 4500-6500 ms lies in the system stem's turn and gets a numbered speaker.
  EXPECT_EQ(lines[0]["speaker"], "You");
  EXPECT_EQ(lines[1]["speaker"], "SPEAKER_1");
  EXPECT_TRUE(logs.contains(
      log::Level::info, "Stem-based speaker attribution relabelled 2/2 segments for session 'm1'"));
}

// ---- Row facts -------------------------------------------------------------------------------

TEST_F(PostProcessTest, DurationComesFromTheSystemStemTheClockOrTheVideo) {
  struct Case {
    std::string name;
    bool system_stem;
    bool video;
    double expected;
  };
  // The order of preference is system stem, video, clock. "stem" has all three and takes 12.5 over
  // 30 and 20; "video" has no system stem and takes 30 over 20; "clock" has nothing else and takes
  // 20. A negative stem duration is stored as 0 and does not fall back to the clock's 20.
  const std::vector<Case> cases = {{"stem", true, true, 12.5},
                                   {"clock", false, false, 20.0},
                                   {"video", false, true, 30.0},
                                   {"negative", true, false, 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = add_session(c.name);
    PostProcessJob job;
    job.session = s;
    job.ended_at = "2026-01-01T10:05:00.000Z";
    job.recorded_duration_seconds = 20.0;
    if (c.system_stem) {
      job.system_stem_path = folder(c.name) / "x-catap.wav";
      // The file holds just one second of audio, so an expected 12.5 shows that the row takes the
      // duration reported in the job and not the length of the file.
      write_wav(*job.system_stem_path, tone(1, 0, 1));
      job.system_stem_duration_seconds = c.name == "negative" ? -3.0 : 12.5;
    }
    if (c.video) {
      job.video = VideoCaptureInfo{};
      job.video->path = folder(c.name) / "screen.mp4";
      job.video->duration_seconds = 30.0;
    }
    ASSERT_TRUE(post_process_session(*db, services, std::move(job)));
    // A duration that was not stored reads as -1, which equals none of the expected values.
    EXPECT_DOUBLE_EQ(row(c.name).duration_seconds.value_or(-1), c.expected);
  }
}

// The capture keys are merged into the stored JSON. A key that is already there is overwritten
// ("microphone" becomes "dual"), and keys the merge does not know, such as "x", stay as they were.
// The job has no stems, so the backend is the one for a missing system stem.
TEST_F(PostProcessTest, MetadataKeepsStoredKeysAndGainsTheCaptureKeys) {
  auto s = add_session("k", db::SessionKind::kMeeting,
                       R"({"calendar_candidates":[],"capture_mode":"microphone","x":1})");
  PostProcessJob job;
  job.session = s;
  job.ended_at = "2026-01-01T10:05:00.000Z";
  ASSERT_TRUE(post_process_session(*db, services, std::move(job)));
  auto meta = json::parse(row("k").metadata.value_or("{}"));
  EXPECT_EQ(meta["capture_backend"], std::string(kCaptureBackendWithoutSystemStem));
  EXPECT_EQ(meta["capture_scope"], "unified");
  EXPECT_EQ(meta["capture_mode"], "dual");
  EXPECT_TRUE(meta.contains("calendar_candidates"));
  EXPECT_EQ(meta["x"], 1);
}

// A failed read must not be taken for empty metadata: merging into that would replace the stored
// calendar and import keys with the capture keys alone. The job has to stop before it writes any
// part of the finish.
TEST_F(PostProcessTest, AFailedMetadataReadLeavesTheStoredRowAlone) {
  const std::string stored = R"({"calendar_candidates":[{"id":"e1"}],"import":{"skip":true}})";
  auto s = add_session("r", db::SessionKind::kMeeting, stored);
  services.read_metadata = [](db::Connection&,
                              std::string_view) -> Result<std::optional<std::string>> {
    return fail("disk I/O error");
  };
  auto [tx, rx] = unbounded_channel<PostProcessJob>();
  PostProcessJob job;
  job.session = s;
  job.ended_at = "2026-01-01T10:05:00.000Z";
  job.recorded_duration_seconds = 42;
  ASSERT_TRUE(tx.send(std::move(job)));
  tx = Sender<PostProcessJob>();
  log::CaptureSink logs;
  // Goes through the queue runner and not post_process_session, because marking the row "failed"
  // after the error is part of what is checked.
  run_post_processing(std::move(rx), *db, services);

  EXPECT_TRUE(logs.contains(log::Level::error,
                            "Post-processing failed for session 'r': Failed to read session "
                            "metadata"));
  const auto r = row("r");
  EXPECT_EQ(r.metadata, stored);  // byte for byte
  EXPECT_EQ(r.status, "failed");
  EXPECT_EQ(r.ended_at, std::nullopt);  // nothing of the finish was written either
  // A job that failed in the row finish is not handed on to the next step.
  EXPECT_TRUE(hand_offs.empty());
}

// The finish reads the metadata, adds its keys and writes the whole value back. A key written by
// someone else between that read and that write would be lost, so the other writer has to wait
// until the finish is done and then add its key to the new value.
TEST_F(PostProcessTest, AMetadataWriterRacingTheRowFinishKeepsItsKey) {
  auto s = add_session("race", db::SessionKind::kMeeting, R"({"calendar_candidates":[]})");
  // Declared outside the callback, because the thread is started there but outlives the call and
  // is joined at the end of the test.
  std::thread writer;
  // Another writer sets a key while the finish holds the stored metadata it read.
  services.read_metadata = [&](db::Connection& conn,
                               std::string_view id) -> Result<std::optional<std::string>> {
    writer = std::thread([this] {
      EXPECT_TRUE(db::set_session_metadata_key(*db, "race", "transcription", json{{"x", 1}}));
    });
    // Gives the other writer time to attempt its update while the finish is between read and
    // write. Without the pause the threads might never overlap and the test would pass without
    // proving anything.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Does the real read on the connection the finish passed in, so the value belongs to the
    // finish's own view of the row.
    auto st = VL_TRY(conn.prepare("SELECT metadata FROM sessions WHERE id = ?1"));
    VL_TRY(st.bind_all(id));
    VL_TRY(st.step());
    return std::optional<std::string>(st.column_text(0));
  };
  PostProcessJob job;
  job.session = s;
  job.ended_at = "2026-01-01T10:05:00.000Z";
  ASSERT_TRUE(post_process_session(*db, services, std::move(job)));
  // The writer may get its turn only after the finish has returned, so it must be joined before
  // the row is read.
  writer.join();
  auto meta = json::parse(row("race").metadata.value_or("{}"));
  EXPECT_EQ(meta["transcription"], (json{{"x", 1}}));
  EXPECT_EQ(meta["capture_scope"], "unified");
  EXPECT_TRUE(meta.contains("calendar_candidates"));
}

// Files under the scope folder are stored as paths relative to it, such as
// vault/folders/p/p-mic.wav. With both stems present, the session audio is the mixed file and not
// either stem.
TEST_F(PostProcessTest, MediaPathsAreStoredRelativeToTheDataFolderOnly) {
  auto s = add_session("p");
  auto job = job_with_stems(s);
  services.stem_ops.echo_cancel = [](auto&&...) { return std::nullopt; };
  ASSERT_TRUE(post_process_session(*db, services, std::move(job)));
  auto r = row("p");
  EXPECT_EQ(r.audio_path, "vault/folders/p/p-catap-mixed.wav");
  EXPECT_EQ(r.mic_audio_path, "vault/folders/p/p-mic.wav");
  EXPECT_EQ(r.system_audio_path, "vault/folders/p/p-catap.wav");

  // Stems outside the data folder are not stored.
  auto o = add_session("o");
  PostProcessJob outside;
  outside.session = o;
  outside.ended_at = "2026-01-01T10:05:00.000Z";
  // Lies in the temporary folder but beside the data folder. No relative path leads to it from the
  // scope, so the columns stay null and no absolute path is stored.
  outside.system_stem_path = tmp.path() / "elsewhere/o-catap.wav";
  write_wav(*outside.system_stem_path, tone(1, 0, 1));
  ASSERT_TRUE(post_process_session(*db, services, std::move(outside)));
  EXPECT_EQ(row("o").audio_path, std::nullopt);
  EXPECT_EQ(row("o").system_audio_path, std::nullopt);
}

// The row names an audio file that is not on disk and a system stem that is. The job brings no
// stems of its own, so the path has to be repaired from the row, and the warning must appear
// exactly once.
TEST_F(PostProcessTest, AMissingAudioPathFallsBackToAnExistingStemOnce) {
  log::CaptureSink logs;
  auto s = add_session("f");
  write_wav(folder("f") / "f-catap.wav", tone(1, 0, 1));
  {
    // The block ends the connection's use before the job needs the database.
    auto conn = db->get_connection();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(
        conn->execute("UPDATE sessions SET audio_path = 'vault/folders/f/gone.wav', "
                      "system_audio_path = 'vault/folders/f/f-catap.wav' WHERE id = ?1",
                      std::string("f")));
  }
  PostProcessJob job;
  job.session = s;
  job.ended_at = "2026-01-01T10:05:00.000Z";
  ASSERT_TRUE(post_process_session(*db, services, std::move(job)));
  EXPECT_EQ(row("f").audio_path, "vault/folders/f/f-catap.wav");
  EXPECT_EQ(logs.count("audio_path 'vault/folders/f/gone.wav' does not exist — falling back to "
                       "'vault/folders/f/f-catap.wav'"),
            1u);
}

// Both kinds go through the same calendar callback. The recording must leave the flag false; the
// meeting then sets it, which shows that the callback is really wired in.
TEST_F(PostProcessTest, ARecordingGetsItsDurationStampedAndNoCalendarLink) {
  auto s = add_session("rec", db::SessionKind::kRecording);
  write_file(folder("rec") / "index.md",
             "---\nkind: recording\ndisplay_name: Note\nrecorded_at: 2026-01-01T10:00:00Z\n"
             "media: rec.wav\nsession_id: rec\n---\n\nBody\n");
  bool linked = false;
  services.link_calendar = [&](const db::MeetingSession&) { linked = true; };
  PostProcessJob job;
  job.session = s;
  job.ended_at = "2026-01-01T10:05:00.000Z";
  // With neither a stem nor a video, the clock's duration is used, and this is the value written
  // into the front matter of index.md.
  job.recorded_duration_seconds = 61.5;
  ASSERT_TRUE(post_process_session(*db, services, std::move(job)));
  EXPECT_FALSE(linked);
  EXPECT_NE(read_file(folder("rec") / "index.md").find("duration_secs: 61.5"), std::string::npos);

  auto meeting = add_session("meet");
  PostProcessJob mj;
  mj.session = meeting;
  mj.ended_at = "2026-01-01T10:05:00.000Z";
  ASSERT_TRUE(post_process_session(*db, services, std::move(mj)));
  EXPECT_TRUE(linked);
}

}  // namespace
}  // namespace vellumio::managers::testing
