// The session-manager loop's commands and duties, one iteration at a time in virtual time.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "audio/mic_capture.h"
#include "audio/wav_fixture.h"
#include "db/meeting_database.h"
#include "managers/session_loop_fixture.h"
#include "platform/audio_host/audio_host_fake.h"
#include "support/temp_dir.h"

namespace vellumio::managers {
namespace {

namespace fs = std::filesystem;
using testing::bare_loopback;
using testing::bare_mic;
using testing::LoopRig;
using vellumio::testing::TempDir;

// Turns a success into a visible marker, so comparing a result that unexpectedly succeeded with an
// error text fails with a readable message instead of reading an error that is not there.
std::string error_of(const auto& r) { return r ? std::string("<no error>") : r.error().message(); }

TEST(SessionLoopCommands, WithoutASession) {
  LoopRig rig;
  rig.shell->add_window("meeting_recorder");
  rig.start();

  EXPECT_EQ(rig.active(), std::nullopt);
  EXPECT_EQ(error_of(rig.toggle_mute()), "No active meeting session");
  EXPECT_EQ(error_of(rig.undo_boost()), "No active meeting session");

  // The stop fails because no session exists, yet its side effects below still have to happen. The
  // flag was false before and must stay so.
  EXPECT_EQ(error_of(rig.stop()), "No meeting session is currently active");
  EXPECT_FALSE(rig.meeting_active->load());
  // The recorder window is hidden and the tray recomputed whatever the stop's outcome.
  EXPECT_EQ(rig.shell->hidden(), std::vector<std::string>{"meeting_recorder"});
  EXPECT_EQ(rig.tray_recomputes.load(), 1);
}

TEST(SessionLoopCommands, StartStopAndTheFlag) {
  log::CaptureSink logs;
  LoopRig rig;
  rig.shell->add_window("meeting_banner");
  rig.shell->add_window("meeting_recorder");
  rig.start();

  auto started = rig.start_session("s1");
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(started->id, "s1");
  EXPECT_TRUE(rig.meeting_active->load());
  // hidden() is a running list in call order: the start adds only the banner, and the stop further
  // down appends the recorder window.
  EXPECT_EQ(rig.shell->hidden(), std::vector<std::string>{"meeting_banner"});
  EXPECT_EQ(rig.tray_recomputes.load(), 1);
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "[session-manager] StartMeetingWithCapture received: session_id=s1"));

  // A second start is refused, also when nobody hears the refusal, and the session stays.
  EXPECT_EQ(error_of(rig.start_session("s2")), "A meeting session is already active");
  {
    // This command is built by hand because its receiver has to be gone before the loop answers.
    auto [tx, rx] = OneShot<Result<db::MeetingSession>>::make();
    MeetingStartRequest r;
    r.session_id = "s3";
    // Dropping the receiver makes the refusal undeliverable, just as when a caller has given up
    // waiting.
    rx = {};
    rig.commands.send(session_command::StartMeetingWithCapture{std::move(r), std::move(tx)});
    rig.loop->iterate();
  }
  // An unheard success is rolled back, but an unheard refusal must not be: the slot holds s1, so a
  // rollback here would finalize a session that s3 never owned.
  EXPECT_TRUE(rig.lifecycle->finalized().empty());
  ASSERT_TRUE(rig.active());
  EXPECT_EQ(rig.active()->session_id, "s1");
  EXPECT_TRUE(rig.meeting_active->load());

  auto stopped = rig.stop();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, "completed");
  EXPECT_FALSE(rig.meeting_active->load());
  EXPECT_EQ(rig.active(), std::nullopt);
  EXPECT_EQ(rig.shell->hidden(), (std::vector<std::string>{"meeting_banner", "meeting_recorder"}));
  EXPECT_TRUE(logs.contains(log::Level::info, "[session-manager] StopMeeting received"));
}

// A stop whose finalize fails follows the slot: a session taken out is no longer shown as
// running; a session left in place still is.
TEST(SessionLoopCommands, FailedStopFlagFollowsTheSlot) {
  // The first field tells the fake lifecycle whether a failing finalize still empties the session
  // slot. The second is the expected answer of both the shared flag and the active-recording
  // query, which must agree.
  struct Case {
    bool empty_on_failure;
    bool active_after;
  };
  // With {true, false} the slot is emptied, so the meeting counts as over although the stop
  // reported an error. With {false, true} the session is still in the slot, so the flag has to
  // stay set.
  for (Case c : {Case{true, false}, Case{false, true}}) {
    LoopRig rig;
    rig.lifecycle->finalize_error = "Failed to stop capture";
    rig.lifecycle->empty_on_failure = c.empty_on_failure;
    rig.start();
    ASSERT_TRUE(rig.start_session());
    EXPECT_EQ(error_of(rig.stop()), "Failed to stop capture");
    EXPECT_EQ(rig.meeting_active->load(), c.active_after) << c.empty_on_failure;
    EXPECT_EQ(rig.active().has_value(), c.active_after);
  }
}

TEST(SessionLoopCommands, MuteTwice) {
  log::CaptureSink logs;
  LoopRig rig;
  // The test keeps its own reference to the cells, since the session moves into the loop; this
  // lets it read the muted flag that the capture itself uses.
  auto cells = std::make_shared<audio::MicCaptureCells>();
  rig.lifecycle->make_session = [&] {
    ActiveMeetingSession s;
    s.mic_capture = bare_mic();
    s.mic_capture->cells = cells;
    return s;
  };
  rig.start();
  ASSERT_TRUE(rig.start_session());

  // The command answers with the state after the toggle, so a fresh capture gives true first and
  // false second; each toggle also yields one event and one log line.
  EXPECT_EQ(rig.toggle_mute(), true);
  EXPECT_TRUE(cells->muted.load());
  EXPECT_EQ(rig.toggle_mute(), false);
  EXPECT_FALSE(cells->muted.load());
  EXPECT_EQ(rig.shell->payloads("meeting-mic-mute-changed"),
            (std::vector<std::string>{R"({"muted":true})", R"({"muted":false})"}));
  EXPECT_EQ(logs.count("Mic capture mute state: muted"), 1u);
  EXPECT_EQ(logs.count("Mic capture mute state: unmuted"), 1u);
}

// The session here has no mic_capture. The error differs from the one given when no session runs,
// and no event goes out because no state changed.
TEST(SessionLoopCommands, MuteWithoutMicrophone) {
  LoopRig rig;
  rig.start();
  ASSERT_TRUE(rig.start_session());
  EXPECT_EQ(error_of(rig.toggle_mute()), "Microphone is unavailable for this meeting");
  EXPECT_TRUE(rig.shell->payloads("meeting-mic-mute-changed").empty());
}

// Fills `dir` with one 16 kHz microphone and one speaker at `output_rate`, then opens a fake host
// over it. `host_json` sets the host's behaviour, such as a starting volume or a missing volume
// control; the default "{}" sets nothing special.
std::shared_ptr<platform::AudioHost> fake_host(const TempDir& dir, uint32_t output_rate,
                                               const std::string& host_json = "{}") {
  using namespace audio::testing;
  // The data chunk is just two bytes long, as these tests care about the format's rate and not
  // about the sound.
  auto wav = [](uint32_t rate) {
    return riff({chunk({"fmt ", fmt_body(1, 1, rate, 16, false)}), chunk({"data", "ab"})});
  };
  vellumio::testing::write_file(dir / "input" / "01-Mic.wav", wav(16000));
  vellumio::testing::write_file(dir / "output" / "01-Speakers.wav", wav(output_rate));
  vellumio::testing::write_file(dir / "host.json", host_json);
  auto h = platform::FakeAudioHost::open(dir.path());
  EXPECT_TRUE(h) << h.error().message();
  return std::shared_ptr<platform::AudioHost>(std::move(*h));
}

// A meeting's microphone follows the system's default input: a headset plugged in, or the
// device it recorded gone and another made the default. `host_json` is the fake host's.
struct DefaultInputRig {
  // Declared before the rig and so destroyed after it: the host held by the rig picks up later
  // changes in this folder, and the capture records into it.
  TempDir dir;
  LoopRig rig;
  log::CaptureSink logs;

  // Opens a real capture on the default input, Headset, before any session exists. A bare capture
  // would not do here, because the loop has to replace a running stream with one from the other
  // device.
  explicit DefaultInputRig(const std::string& host_json) {
    using namespace audio::testing;
    const std::string wav =
        riff({chunk({"fmt ", fmt_body(1, 1, 16000, 16, false)}), chunk({"data", "abcd"})});
    vellumio::testing::write_file(dir / "input" / "01-Headset.wav", wav);
    vellumio::testing::write_file(dir / "input" / "02-Desk Mic.wav", wav);
    vellumio::testing::write_file(dir / "output" / "01-Speakers.wav", wav);
    // The default is named without the number and extension of its wav file: "Headset" stands for
    // 01-Headset.wav. Rewriting this file later is how a test changes the default device.
    vellumio::testing::write_file(dir / "default-input", "Headset\n");
    vellumio::testing::write_file(dir / "host.json", host_json);
    auto h = platform::FakeAudioHost::open(dir.path());
    EXPECT_TRUE(h) << h.error().message();
    rig.host = std::shared_ptr<platform::AudioHost>(std::move(*h));
    // The capture sits behind a shared pointer, so copies of the lambda below refer to the same
    // one and it can be moved out exactly once.
    auto mic = std::make_shared<std::optional<audio::SharedMicCapture>>();
    auto started =
        audio::start_shared_mic_capture(rig.host, dir / "s1-mic.wav", std::nullopt, nullptr);
    EXPECT_TRUE(started) << started.error().message();
    if (started) mic->emplace(std::move(*started));
    // The first session takes the capture and the reset empties the holder, so a later session
    // from this rig would have no microphone. The same holds when the capture failed to start.
    rig.lifecycle->make_session = [mic] {
      ActiveMeetingSession s;
      if (*mic) s.mic_capture.emplace(std::move(**mic));
      mic->reset();
      return s;
    };
  }

  // Iterations (the host's thread tells of the change within 50 ms) until the log holds
  // `needle`, for at most 30 s.
  bool ticks_until(std::string_view needle) {
    for (int i = 0; i < 1500 && !logs.contains(needle); ++i) {
      rig.ticks(1);
      // The loop's clock is virtual but the host watches for changes on a thread of its own, in
      // real time. Without this sleep the iterations could run out before that thread had noticed
      // anything; 1500 rounds of 20 ms make up the 30 s.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return logs.contains(needle);
  }
};

TEST(SessionLoopDefaultInput, TheMicrophoneFollowsANewDefaultInput) {
  DefaultInputRig r("{}");
  r.rig.start();
  ASSERT_TRUE(r.rig.start_session());
  // One iteration with Headset still the default, so that the write below is a change during a
  // running session.
  r.rig.ticks(1);
  vellumio::testing::write_file(r.dir / "default-input", "Desk Mic\n");
  EXPECT_TRUE(r.ticks_until("Mic capture hot-swapped to new default device: Desk Mic"));
  ASSERT_TRUE(r.rig.stop());

  // With no meeting, a change of the default is nobody's business here.
  vellumio::testing::write_file(r.dir / "default-input", "Headset\n");
  // Ten rounds of 20 ms give the host's thread 200 ms, four times the 50 ms it may take to tell of
  // a change. The count of one afterwards is the swap made during the meeting.
  for (int i = 0; i < 10; ++i) {
    r.rig.ticks(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(r.logs.count("hot-swapped"), 1u);
}

TEST(SessionLoopDefaultInput, ANewDefaultThatCannotOpenIsSaid) {
  // The "fail" entry makes starting a stream on Desk Mic return this text, which must come through
  // at the end of the logged message.
  DefaultInputRig r(R"({"fail": {"start:Desk Mic": "the device is busy"}})");
  r.rig.start();
  ASSERT_TRUE(r.rig.start_session());
  r.rig.ticks(1);
  vellumio::testing::write_file(r.dir / "default-input", "Desk Mic\n");
  EXPECT_TRUE(
      r.ticks_until("could not follow the new default input device: Failed to start new "
                    "mic stream: the device is busy"));
  EXPECT_FALSE(r.logs.contains("hot-swapped"));
  // The failed swap must not end the meeting: the session is still there to be stopped normally.
  ASSERT_TRUE(r.rig.stop());
}

TEST(SessionLoopCommands, UndoBoostTwice) {
  TempDir dir;
  LoopRig rig;
  // The host starts at 0.85, the level the session's boost record says it was raised to; 0.35 in
  // that record is the level the undo has to bring back.
  rig.host = fake_host(dir, 48000, R"({"input_volume": 0.85})");
  // Shared with the session so the test can see the undo raise it. The undo has to do more than
  // set the volume: it also signals the session's volume guard to stop.
  auto guard_stop = std::make_shared<std::atomic<bool>>(false);
  rig.lifecycle->make_session = [&] {
    ActiveMeetingSession s;
    s.volume_boost = VolumeBoost{true, 0.35f, 0.85f};
    s.input_volume_guard_stop = guard_stop;
    return s;
  };
  rig.start();
  ASSERT_TRUE(rig.start_session());

  auto first = rig.undo_boost();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, 0.35f);
  EXPECT_EQ(static_cast<platform::FakeAudioHost&>(*rig.host).stored_input_volume(), 0.35f);
  EXPECT_TRUE(guard_stop->load());
  // The first undo used up the boost record, so a second one fails instead of setting the volume
  // again.
  EXPECT_EQ(error_of(rig.undo_boost()), "No input-volume boost to undo");
}

TEST(SessionLoopCommands, UndoBoostReportsTheVolumeFailure) {
  TempDir dir;
  LoopRig rig;
  // The host has no volume control, so the undo fails after it has found a boost to undo.
  rig.host = fake_host(dir, 48000, R"({"no_volume_control": true})");
  rig.lifecycle->make_session = [] {
    ActiveMeetingSession s;
    s.volume_boost = VolumeBoost{true, 0.35f, 0.85f};
    return s;
  };
  rig.start();
  ASSERT_TRUE(rig.start_session());
  EXPECT_EQ(error_of(rig.undo_boost()), "Default input device has no volume control");
  // The record was cleared before the attempt: there is nothing left to undo.
  EXPECT_EQ(error_of(rig.undo_boost()), "No input-volume boost to undo");
}

// ---- Duties ------------------------------------------------------------------------------------

TEST(SessionLoopDuties, LevelsEveryIdleTick) {
  // An empty mic_level stands for a session without a microphone. first_payload is the exact text
  // of the first event, and meter lists what the level callback received over three ticks.
  struct Case {
    std::optional<float> mic_level;
    std::string first_payload;
    std::vector<float> meter;
  };
  // The event carries the raw level while the meter gets it limited to 1.0: 1.7 goes out as 1.7
  // but is metered as 1.0, and 0.1 is the same in both. Without a microphone the event is still
  // sent, with null, and the meter is not called.
  const Case cases[] = {
      {1.7f,
       R"({"session_id":"s1","microphone_level":1.7,"system_audio_level":null,"available":true,"emitted_at":"2023-11-14T22:13:20.250Z"})",
       {1.0f, 1.0f, 1.0f}},
      {0.1f,
       R"({"session_id":"s1","microphone_level":0.1,"system_audio_level":null,"available":true,"emitted_at":"2023-11-14T22:13:20.250Z"})",
       {0.1f, 0.1f, 0.1f}},
      {std::nullopt,
       R"({"session_id":"s1","microphone_level":null,"system_audio_level":null,"available":true,"emitted_at":"2023-11-14T22:13:20.250Z"})",
       {}},
  };
  for (const Case& c : cases) {
    LoopRig rig;
    rig.lifecycle->make_session = [&] {
      ActiveMeetingSession s;
      if (c.mic_level) s.mic_capture = bare_mic(*c.mic_level);
      return s;
    };
    rig.start();
    rig.ticks(2);  // no session yet: nothing emitted
    EXPECT_TRUE(rig.shell->payloads("session-levels").empty());
    // 1,700,000,000 s is 2023-11-14T22:13:20Z. The start takes no virtual time and an idle tick
    // lasts 250 ms, so the first event is stamped 20.250.
    rig.clock.set_wall(Clock::Wall(std::chrono::seconds(1'700'000'000)));
    ASSERT_TRUE(rig.start_session());
    rig.ticks(3);
    auto levels = rig.shell->payloads("session-levels");
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels[0], c.first_payload);
    EXPECT_EQ(rig.mic_levels, c.meter);
  }
}

// Runs the loop over a real database that holds the row of session s1. The session's start equals
// the wall clock at the moment it is started, so an expected duration is simply the number of idle
// ticks times 0.25 s.
class CheckpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = db::MeetingDatabase::init([p = dir.path()]() -> Result<fs::path> { return p; });
    ASSERT_TRUE(db);
    meetings = std::make_shared<db::MeetingDatabase>(std::move(*db));
    // The row goes in without a duration, so an empty duration later means that no checkpoint has
    // been written.
    db::MeetingSession row;
    row.id = "s1";
    row.started_at = "2023-11-14T22:13:20.000Z";
    row.created_at = row.updated_at = "2023-11-14 22:13:20";
    ASSERT_TRUE(meetings->insert_session(row));
    rig.inputs.meetings = meetings;
    rig.lifecycle->make_session = [] {
      ActiveMeetingSession s;
      // The same instant as the wall clock set below; any difference between the two would show up
      // in every expected duration.
      s.session.started_at = "2023-11-14T22:13:20.000Z";
      return s;
    };
    rig.start();
    rig.clock.set_wall(Clock::Wall(std::chrono::seconds(1'700'000'000)));
    ASSERT_TRUE(rig.start_session("s1"));
  }
  // Reads the stored value back from the database. A failed read is reported as a test failure,
  // whereas a missing row and an unset duration both come back empty.
  std::optional<double> duration() {
    auto s = meetings->get_session("s1");
    EXPECT_TRUE(s);
    return s && *s ? (*s)->duration_seconds : std::nullopt;
  }

  // The order matters on teardown: the rig goes first, then the database, and the folder with the
  // database file last.
  TempDir dir;
  std::shared_ptr<db::MeetingDatabase> meetings;
  LoopRig rig;
};

TEST_F(CheckpointTest, AfterTwelveHundredIdleTicks) {
  // 1,199 ticks are 299.75 s, one tick short of the checkpoint; the 1,200th brings it to exactly
  // 300 s.
  rig.ticks(1199);
  EXPECT_EQ(duration(), std::nullopt);
  rig.ticks(1);
  EXPECT_EQ(duration(), 300.0);
  auto s = meetings->get_session("s1");
  EXPECT_NE((*s)->updated_at, "2023-11-14 22:13:20");
  // The counter starts again: the next one comes 1,200 ticks later.
  rig.ticks(1199);
  EXPECT_EQ(duration(), 300.0);
  rig.ticks(1);
  EXPECT_EQ(duration(), 600.0);
}

TEST_F(CheckpointTest, NoneWhileACommandArrivesEveryTick) {
  // Each query puts a command in the channel, so the loop's wait never runs out and no iteration
  // counts as idle. Even 2,400 of them, twice the checkpoint interval, write no duration and emit
  // no levels.
  for (int i = 0; i < 2400; ++i) (void)rig.active();
  EXPECT_EQ(duration(), std::nullopt);
  EXPECT_TRUE(rig.shell->payloads("session-levels").empty());
}

TEST(SessionLoopDuties, CheckpointFailureIsAWarning) {
  log::CaptureSink logs;
  LoopRig rig;
  // Built directly and not through init, with a path callback that fails, so the error first shows
  // when the checkpoint tries to use the database.
  rig.inputs.meetings = std::make_shared<db::MeetingDatabase>(
      []() -> Result<fs::path> { return fail("no data folder"); });
  rig.start();
  ASSERT_TRUE(rig.start_session());
  rig.ticks(1200);
  EXPECT_TRUE(logs.contains(log::Level::warn, "Failed to checkpoint session duration: "));
  // A failed checkpoint costs only the stored duration; the meeting goes on.
  EXPECT_TRUE(rig.meeting_active->load());
}

TEST(SessionLoopDuties, StarvationOncePerEpisode) {
  log::CaptureSink logs;
  LoopRig rig;
  // Filled when the session is made, so it is usable only after start_session. Through it the test
  // plays the part of the capture thread and moves the time of the last audible packet.
  std::shared_ptr<audio::LoopbackCaptureStatus> status;
  rig.lifecycle->make_session = [&] {
    ActiveMeetingSession s;
    s.system_audio = bare_loopback(rig.clock.monotonic_now(), /*last_packet_ms=*/1000);
    status = s.system_audio->status();
    return s;
  };
  rig.start();
  ASSERT_TRUE(rig.start_session("s1"));

  // Silence = elapsed - 1000 ms; the check before the wait of tick i sees i x 250 ms elapsed.
  rig.ticks(485);
  EXPECT_TRUE(rig.shell->payloads("meeting://system-audio-lost").empty());
  rig.ticks(1);
  EXPECT_EQ(
      rig.shell->payloads("meeting://system-audio-lost"),
      std::vector<std::string>{R"({"sessionId":"s1","elapsedSeconds":120.25,"reason":"starved"})"});
  EXPECT_TRUE(rig.loop->active_session()->system_audio_silent);
  // Another 100 s of silence. The flag set on the session marks the episode as already reported,
  // so neither the event nor the warning is repeated.
  rig.ticks(400);
  EXPECT_EQ(rig.shell->payloads("meeting://system-audio-lost").size(), 1u);
  EXPECT_EQ(logs.count("System audio silent for"), 1u);
  EXPECT_TRUE(logs.contains(log::Level::warn, "on session 's1'; emitting system-audio-lost"));

  // Packets resume, then stop again: a second episode.
  status->last_audible_ms.store(886 * 250);
  rig.ticks(1);
  EXPECT_FALSE(rig.loop->active_session()->system_audio_silent);
  // The limit is passed again on the 481st of these ticks (481 x 250 ms = 120.25 s), so 490 are
  // enough for a second event but not for a third.
  rig.ticks(490);
  EXPECT_EQ(rig.shell->payloads("meeting://system-audio-lost").size(), 2u);
}

TEST(SessionLoopDuties, LoopbackWithoutAPacketNeverStarves) {
  LoopRig rig;
  rig.lifecycle->make_session = [&] {
    ActiveMeetingSession s;
    s.system_audio = bare_loopback(rig.clock.monotonic_now());
    return s;
  };
  rig.start();
  ASSERT_TRUE(rig.start_session());
  // 2,000 ticks are 500 s, far beyond the 120 s limit, so only the absence of a first packet keeps
  // the event from being sent.
  rig.ticks(2000);
  EXPECT_TRUE(rig.shell->payloads("meeting://system-audio-lost").empty());
  EXPECT_FALSE(rig.loop->active_session()->system_audio_silent);
}

TEST(SessionLoopDuties, OutputRateChangeWarnedOnce) {
  log::CaptureSink logs;
  TempDir dir;
  LoopRig rig;
  // The speaker runs at 44,100 Hz while the loopback below claims a stream of 48,000 Hz, so the
  // mismatch exists from the first check on.
  rig.host = fake_host(dir, 44100);
  std::shared_ptr<audio::LoopbackCaptureStatus> status;
  rig.lifecycle->make_session = [&] {
    ActiveMeetingSession s;
    s.system_audio = bare_loopback(rig.clock.monotonic_now(), 0, /*stream_rate=*/48000);
    status = s.system_audio->status();
    return s;
  };
  rig.start();
  ASSERT_TRUE(rig.start_session());
  rig.ticks(10);
  EXPECT_EQ(logs.count("[wasapi-loopback] default output format changed mid-session (48000 Hz -> "
                       "44100 Hz)"),
            1u);
  // The new rate is stored in the shared status, so later checks compare 44,100 with 44,100 and do
  // not warn again.
  EXPECT_EQ(status->stream_rate.load(), 44100u);
}

TEST(SessionLoopDuties, SessionWithoutLoopbackSkipsTheChecks) {
  log::CaptureSink logs;
  TempDir dir;
  LoopRig rig;
  rig.host = fake_host(dir, 44100);
  rig.start();
  ASSERT_TRUE(rig.start_session());
  // 600 ticks are 150 s, longer than the starvation limit, and the host's rate is one that made
  // the loop warn in the test above. Both checks had their chance and were skipped for want of a
  // loopback.
  rig.ticks(600);
  EXPECT_EQ(logs.count("default output format changed"), 0u);
  EXPECT_TRUE(rig.shell->payloads("meeting://system-audio-lost").empty());
}

TEST(SessionLoopLifecycle, StartsLogsAndEndsWhenTheHandlesAreGone) {
  log::CaptureSink logs;
  LoopRig rig;
  rig.start();
  EXPECT_TRUE(
      logs.contains(log::Level::info, "Session manager loop started — meeting detection active"));
  EXPECT_TRUE(rig.loop->iterate());
  // Dropping the rig's sender closes the channel. An iteration returns false once no more commands
  // can come, which is what ends the thread's loop.
  rig.commands = Sender<SessionCommand>();
  EXPECT_FALSE(rig.loop->iterate());
}

// The banner listeners are registered for the front-end's events; the dismiss is handled on the
// loop's next iteration.
TEST(SessionLoopLifecycle, BannerEventsReachTheDetector) {
  log::CaptureSink logs;
  LoopRig rig;
  rig.start();
  rig.app.deliver_frontend_event("meeting-banner-dismiss-action", "null");
  rig.app.deliver_frontend_event("autorecord://dismissed", R"("abc")");
  // Delivering the event only leaves a note for the loop. The detector is touched on the loop's
  // own iteration, hence the count of zero until the tick below.
  EXPECT_EQ(logs.count("Banner dismiss: setting cooldown on detector"), 0u);
  rig.ticks(1);
  EXPECT_EQ(logs.count("Banner dismiss: setting cooldown on detector"), 1u);
  EXPECT_TRUE(logs.contains(log::Level::info, "[autorecord] card dismissed: abc"));
}

TEST(SessionLoopLifecycle, DictationHidesTheBanner) {
  LoopRig rig;
  rig.shell->add_window("meeting_banner");
  // The callback reads this variable by reference, so the test can begin a dictation between two
  // ticks.
  bool busy = false;
  rig.dictation_busy = [&] { return busy; };
  rig.start();
  rig.ticks(2);
  busy = true;
  // Five busy ticks but a single hide: the banner is hidden when dictation begins, not again on
  // each tick while it lasts.
  rig.ticks(5);
  EXPECT_EQ(rig.shell->hidden(), std::vector<std::string>{"meeting_banner"});
}

}  // namespace
}  // namespace vellumio::managers
