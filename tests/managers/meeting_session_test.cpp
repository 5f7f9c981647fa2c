// The start, the stop and the watchdogs of a meeting session, with fake captures, a real
// meetings database in a temporary folder and every wait in virtual time.
#include "managers/meeting_session/meeting_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "app_handle/app.h"
#include "db/meeting_database.h"
#include "llm/live_summary.h"
#include "managers/recording_shell.h"
#include "stt/live/live_transcriber.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/wav.h"

namespace vellumio::managers {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::TempDir;

// Gives a success a text of its own, so a comparison with an expected message fails readably
// instead of reading an error that isn't there.
std::string error_of(const auto& r) { return r ? std::string("<no error>") : r.error().message(); }

audio::SharedMicCapture fake_mic() {
  audio::SharedMicCapture mic;
  // The cells are allocated here because tests reach through the session's capture to set them, as
  // the failed-writer test does with `start_stamp`.
  mic.cells = std::make_shared<audio::MicCaptureCells>();
  return mic;
}
audio::LoopbackCapture fake_loopback() {
  return audio::LoopbackCapture(Sender<audio::LoopbackStop>(), {},
                                std::make_shared<audio::LoopbackCaptureStatus>(), {});
}
// A live transcription that only counts its stops.
class CountingLive : public stt::LiveTranscriber {
 public:
  std::string provider_id() const override { return "local_batch"; }
  void push_system_samples(std::span<const float>) override {}
  void push_mic_samples(std::span<const float>, uint32_t) override {}
  // Counting the calls lets the stop test prove that the transcription is handed on while still
  // running: the count has to be 0 after the session's stop.
  Result<stt::LiveStopSummary> stop() override {
    ++stops;
    return stt::LiveStopSummary{};
  }
  int stops = 0;
};

audio::WindowsScreenCapture fake_screen(const fs::path& path) {
  return audio::WindowsScreenCapture(path, {}, std::make_shared<audio::ScreenCaptureStatus>(),
                                     nullptr, 8, platform::VideoCodec::Hevc, {});
}

// A whole session environment on the test's own thread. Its services capture `this`, so a rig
// can't be moved once built. Member order matters too: `dir` comes before `db`, which opens its
// file there, and is therefore destroyed after it, while `services` follows the app and the clock
// whose addresses it stores.
struct Rig {
  TempDir dir;
  std::shared_ptr<vellumio::testing::RecordingShell> shell =
      std::make_shared<vellumio::testing::RecordingShell>();
  app::App app{shell, 2};
  FakeClock clock;
  // `init` takes a function that answers the folder. Its result is dereferenced without a check,
  // so a database that can't be opened ends the test here rather than in an assertion.
  db::MeetingDatabase db =
      *db::MeetingDatabase::init([p = dir.path()]() -> Result<fs::path> { return p; });
  SessionRuntimeTable runtime;
  settings::AppSettings settings;

  // Capture outcomes.
  std::optional<std::string> mic_error, loopback_error, screen_stop_error, loopback_stop_error,
      mic_stop_error;
  // Written on entry to each capture fake, before the configured error is returned, so a failed
  // attempt is listed as well. Tests that look at one phase clear it first.
  std::vector<std::string> calls;  // "start_mic", "stop_screen", ...
  // Input volume: nothing means no volume control.
  std::optional<float> volume = 0.8f;
  std::vector<float> volume_sets;
  int volume_reads = 0;
  // Threads: recorded, never run.
  std::vector<std::string> threads;
  std::vector<std::pair<std::string, std::string>> event_log;
  // Called by the fake sleep after the clock has moved, so a hook sees the new time. The watchdog
  // tests use it to change the world between two polls and to raise the stop flag.
  std::function<void()> on_sleep;

  Sender<PostProcessJob> post_tx;
  // Optional so that a test can destroy the receiving end with `reset()` and make the send of the
  // job fail.
  std::optional<Receiver<PostProcessJob>> post_rx;
  std::shared_ptr<MeetingSessionServices> services = make_services();
  std::optional<ActiveMeetingSession> slot;

  // The defaults keep a plain start quiet: boosting is on, but the volume of 0.8 is high enough to
  // be left alone, and the live summary is off. Tests change `settings` before `start`, and the
  // services read them through a function, so such changes are seen.
  Rig() {
    settings.meeting_stt_provider_id = "deepgram";
    settings.auto_boost_mic_input_volume = true;
    settings.live_meeting_summary_enabled = false;
    auto [tx, rx] = unbounded_channel<PostProcessJob>();
    post_tx = std::move(tx);
    post_rx.emplace(std::move(rx));
  }

  // Runs as the initialiser of `services`, before the constructor's body. It may store addresses
  // and capture `this`, but the settings and the channel get their values later, so the lambdas
  // read the members when called.
  std::shared_ptr<MeetingSessionServices> make_services() {
    auto s = std::make_shared<MeetingSessionServices>();
    s->app = &app;
    s->clock = &clock;
    // No real time passes: the clock jumps by the requested wait and the hook follows. A loop that
    // polls through this function runs hours of virtual time at once, but needs a hook or an end
    // of its own to return.
    s->sleep = [this](std::chrono::milliseconds d) {
      clock.advance(d);
      if (on_sleep) on_sleep();
    };
    s->settings = [this] { return settings; };
    s->start_mic = [this](const fs::path& path, audio::MicTap) -> Result<audio::SharedMicCapture> {
      calls.push_back("start_mic");
      if (mic_error) return fail("{}", *mic_error);
      audio::SharedMicCapture mic = fake_mic();
      // The path of the request travels on in the capture, so the stop can find the file on disk
      // when the writer answers an error.
      mic.output_path = path;
      return mic;
    };
    s->start_loopback = [this](const fs::path&,
                               audio::LoopbackTap) -> Result<audio::LoopbackCapture> {
      calls.push_back("start_loopback");
      if (loopback_error) return fail("{}", *loopback_error);
      return fake_loopback();
    };
    s->stop_mic = [this](audio::SharedMicCapture) -> Result<audio::MicCaptureSummary> {
      calls.push_back("stop_mic");
      if (mic_stop_error) return fail("{}", *mic_stop_error);
      return audio::MicCaptureSummary{};
    };
    s->stop_loopback = [this](audio::LoopbackCapture) -> Result<audio::LoopbackCaptureSummary> {
      calls.push_back("stop_loopback");
      if (loopback_stop_error) return fail("{}", *loopback_stop_error);
      audio::LoopbackCaptureSummary sum;
      // A fixed length, unrelated to the virtual clock. The stop test expects 90.5 s for the row
      // and the job, which shows that the session's duration isn't taken from this summary.
      sum.duration_secs = 2.0;
      return sum;
    };
    s->stop_screen = [this](audio::WindowsScreenCapture c) -> Result<audio::ScreenVideoSummary> {
      calls.push_back("stop_screen");
      if (screen_stop_error) return fail("{}", *screen_stop_error);
      audio::ScreenVideoSummary v;
      // The path comes from the capture, while codec and size are fixed values. A stop that fails
      // returns before this point, and the session then has to fill in the video facts without a
      // summary.
      v.output_path = c.output_path();
      v.codec = "hevc";
      v.width = 1280;
      v.height = 720;
      v.frame_rate = 8;
      return v;
    };
    s->read_input_volume = [this]() -> Result<std::optional<float>> {
      // Counted even when there is no volume control, so a count of 0 proves that the code didn't
      // ask at all.
      ++volume_reads;
      return volume;
    };
    s->set_input_volume = [this](float v) -> Status {
      volume_sets.push_back(v);
      // The new value is written back so that the next read sees it. The restore at the stop
      // depends on this: it compares the current volume with the boosted one before it puts the
      // old value back.
      volume = v;
      return {};
    };
    // Success is reported but the function is dropped. Start tests can therefore check which
    // threads were asked for by name, and the watchdog tests call the loops directly on their own
    // thread.
    s->spawn = [this](std::string_view name, std::function<void()>) -> Status {
      threads.emplace_back(name);
      return {};
    };
    s->live_summary = [](const llm::LiveSummaryInputs&) {};
    s->event_log = [this](std::string_view e, std::string_view id, const json*) {
      event_log.emplace_back(e, id);
    };
    return s;
  }

  // A request with both sources and no screen: the microphone path and a deferred system audio,
  // which the start itself opens. Tests take away or add sources from here. The id is part of the
  // microphone path, so two requests don't share a stem.
  MeetingStartRequest request(std::string id = "m1") {
    MeetingStartRequest r;
    r.session_id = std::move(id);
    r.title = "Weekly";
    r.audio_path = "system.wav";
    r.mic_path = dir / "meetings" / r.session_id / "mic.wav";
    r.deferred_system_audio = audio::DeferredSystemAudio{dir / "system.wav", {}};
    return r;
  }
  Result<db::MeetingSession> start(MeetingStartRequest r) {
    // The start gets the shared pointer and the stop a plain reference. Both work on the same
    // `slot`, which is filled by a successful start and emptied by the stop.
    return register_meeting_session(services, db, runtime, slot, std::move(r));
  }
  Result<db::MeetingSession> stop(FinalizeMode mode = FinalizeMode::kStop) {
    return finalize_meeting_session(*services, db, runtime, post_tx, slot, mode);
  }
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : shell->emitted()) out.push_back(e.event);
    return out;
  }
  // `get_session` answers a result around an optional. The star removes the outer layer, so a
  // missing row comes back as an empty optional, while a failed read isn't handled here.
  std::optional<db::MeetingSession> row(const std::string& id) { return *db.get_session(id); }
  // Needs a row that exists and has metadata; both are dereferenced unchecked.
  json metadata(const std::string& id) { return json::parse(*row(id)->metadata); }
  // A prefix, so that an absent thread can be asserted for whatever session id would follow, as
  // with "input-volume-guard-".
  bool has_thread(std::string_view prefix) const {
    return std::ranges::any_of(threads, [&](const auto& t) { return t.starts_with(prefix); });
  }
};

// ---- start ----------------------------------------------------------------------------------

TEST(MeetingSessionStart, RowMetadataAndEvents) {
  Rig rig;
  auto r = rig.request();
  r.stt_provider_override = "deepgram";
  // The blanks around the model are deliberate input: the metadata further down must hold "nova-3"
  // without them.
  r.stt_model_override = " nova-3 ";
  auto started = rig.start(std::move(r));
  ASSERT_TRUE(started) << started.error().full_message();

  const auto row = rig.row("m1");
  ASSERT_TRUE(row);
  EXPECT_EQ(*row, *started);  // the answer is the row as inserted
  // Milliseconds and the closing Z are part of the format. The later checks require the created
  // and updated stamps to be this same text, not merely the same second.
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
  EXPECT_TRUE(std::regex_match(row->started_at, stamp)) << row->started_at;
  EXPECT_EQ(row->created_at, row->started_at);
  EXPECT_EQ(row->updated_at, row->started_at);
  EXPECT_EQ(row->kind, db::SessionKind::kMeeting);
  EXPECT_EQ(row->title, "Weekly");
  EXPECT_EQ(row->capture_mode, db::CaptureMode::kDual);
  EXPECT_EQ(row->provider_policy, db::ProviderPolicy::kManual);
  EXPECT_EQ(row->status, "recording");
  EXPECT_EQ(row->audio_path, "system.wav");
  EXPECT_EQ(row->system_audio_path, "system.wav");
  EXPECT_EQ(row->audio_format, "wav");
  EXPECT_EQ(row->sample_rate, 48000);
  EXPECT_EQ(row->channels, 1);
  // The row keeps the bare file name, whereas `mic_path` in the metadata below holds the full path
  // of the same stem.
  EXPECT_EQ(row->mic_audio_path, "mic.wav");
  EXPECT_EQ(row->video_path, std::nullopt);
  EXPECT_EQ(row->video_format, std::nullopt);
  EXPECT_EQ(row->video_codec, std::nullopt);
  EXPECT_EQ(row->stt_provider, "deepgram");
  EXPECT_EQ(row->content_type, "meeting");
  EXPECT_EQ(row->ended_at, std::nullopt);
  EXPECT_EQ(row->duration_seconds, std::nullopt);
  // Keys in ascending order, text compared whole.
  const json expected{{"capture_backend", "core_audio_tap+devio"},
                      {"capture_mode", "dual"},
                      {"capture_scope", "audio_only"},
                      {"mic_path", (rig.dir / "meetings/m1/mic.wav").string()},
                      {"stt_override", {{"model", "nova-3"}, {"provider", "deepgram"}}},
                      {"transcription_provider", "deepgram"}};
  // The JSON library keeps object keys sorted, so `dump()` has one fixed text. Comparing strings
  // also catches an extra key or a different number format, which a lookup of single keys would
  // miss.
  EXPECT_EQ(*row->metadata, expected.dump());

  EXPECT_EQ(rig.events(), (std::vector<std::string>{"meeting-recording-state-changed",
                                                    "session-lifecycle", "session-levels"}));
  const auto lifecycle = json::parse(rig.shell->payloads("session-lifecycle")[0]);
  EXPECT_EQ(lifecycle["runtime_state"], "active");
  EXPECT_EQ(lifecycle["status"], "recording");
  EXPECT_EQ(lifecycle["capture_mode"], "dual");
  EXPECT_TRUE(lifecycle["ended_at"].is_null());
  EXPECT_EQ(json::parse(rig.shell->payloads("session-levels")[0])["available"], true);
  EXPECT_EQ(rig.event_log,
            (std::vector<std::pair<std::string, std::string>>{{"RecordingStarted", "m1"}}));

  // The slot owns what the stop needs later, and the runtime table has an entry under the session
  // id. The failure tests check that neither is left behind.
  ASSERT_TRUE(rig.slot);
  EXPECT_TRUE(rig.slot->mic_capture);
  EXPECT_TRUE(rig.slot->system_audio);
  EXPECT_EQ(rig.runtime.with([](auto& m) { return m.count("m1"); }), 1u);
  // The health watchdog comes with the microphone. No volume guard is asked for because 0.8 needed
  // no boost, and no summary thread because the setting is off.
  EXPECT_TRUE(rig.has_thread("capture-health-m1"));
  EXPECT_TRUE(rig.has_thread("runaway-guard-m1"));
  EXPECT_FALSE(rig.has_thread("input-volume-guard-"));
  EXPECT_FALSE(rig.has_thread("live-summary-"));
}

TEST(MeetingSessionStart, CaptureMatrix) {
  {  // The microphone fails: system audio only, no volume probe, no watchdog.
    Rig rig;
    rig.mic_error = "no device";
    // One working source is enough. The start succeeds, reports the other as a health issue, and
    // the row below has no microphone path for a file that nobody writes.
    ASSERT_TRUE(rig.start(rig.request()));
    EXPECT_EQ(rig.shell->payloads("meeting-capture-health"),
              std::vector<std::string>{R"({"issues":["mic_capture_failed"],"session_id":"m1"})"});
    EXPECT_EQ(rig.row("m1")->mic_audio_path, std::nullopt);
    EXPECT_EQ(rig.volume_reads, 0);
    EXPECT_FALSE(rig.has_thread("capture-health-"));
  }
  {  // The deferred system audio fails with the microphone up.
    Rig rig;
    rig.loopback_error = "no output";
    ASSERT_TRUE(rig.start(rig.request()));
    EXPECT_EQ(rig.shell->payloads("meeting-capture-health"),
              std::vector<std::string>{R"({"issues":["system_tap_failed"],"session_id":"m1"})"});
    // The backend label follows what really started: the same request gives "core_audio_tap+devio"
    // when the system audio opens as well.
    EXPECT_EQ(rig.metadata("m1")["capture_backend"], "devio_only");
    EXPECT_EQ(rig.metadata("m1")["capture_scope"], "audio_only");
  }
  {  // Both fail: refused, nothing written.
    Rig rig;
    rig.mic_error = "no device";
    rig.loopback_error = "no output";
    // The text ends with the system audio's error, "no output"; the microphone's "no device" isn't
    // part of this message.
    EXPECT_EQ(error_of(rig.start(rig.request())),
              "Neither microphone nor system audio could be started: no output");
    EXPECT_FALSE(rig.row("m1"));
    EXPECT_FALSE(rig.slot);
  }
  {  // A screen capture.
    Rig rig;
    auto r = rig.request();
    // A screen capture arrives already running inside the request, unlike the microphone and the
    // deferred audio, which the start opens. Its presence changes the backend label and makes the
    // scope "unified".
    r.screen_capture.emplace(fake_screen(rig.dir / "m1.mp4"));
    r.video_path = "m1.mp4";
    ASSERT_TRUE(rig.start(std::move(r)));
    EXPECT_EQ(rig.metadata("m1")["capture_backend"], "scstream+devio");
    EXPECT_EQ(rig.metadata("m1")["capture_scope"], "unified");
    EXPECT_EQ(rig.row("m1")->video_codec, "hevc");
    EXPECT_EQ(rig.row("m1")->video_format, "mp4");
  }
  {  // A second start is refused and its captures are stopped; the first runs on.
    Rig rig;
    ASSERT_TRUE(rig.start(rig.request()));
    auto r = rig.request("m2");
    r.screen_capture.emplace(fake_screen(rig.dir / "m2.mp4"));
    // Forgets the calls of the first start, so what follows belongs to the refused one. Only the
    // screen capture is stopped, since it came in running; neither the microphone nor the deferred
    // audio had been opened.
    rig.calls.clear();
    EXPECT_EQ(error_of(rig.start(std::move(r))), "A meeting session is already active");
    EXPECT_EQ(rig.calls, std::vector<std::string>{"stop_screen"});
    EXPECT_EQ(rig.slot->session.id, "m1");
    EXPECT_FALSE(rig.row("m2"));
  }
  {  // No system-audio source at all: refused before the microphone opens.
    Rig rig;
    auto r = rig.request();
    r.deferred_system_audio.reset();
    EXPECT_EQ(error_of(rig.start(std::move(r))),
              "register_meeting_session called with neither SCStream nor Core Audio Tap");
    // An empty list shows the order: the request is checked before `start_mic`, so there is
    // nothing to close again.
    EXPECT_TRUE(rig.calls.empty());
  }
}

TEST(MeetingSessionStart, InputVolume) {
  struct Case {
    float volume;
    bool auto_boost;
    std::vector<std::string> events;
    bool guard;
  };
  // The limit is 0.5 and belongs to the accepted side: 0.49 is raised, 0.5 is left. Below the
  // limit the setting decides between raising the volume and reporting it as low. A guard thread
  // is asked for only after a raise.
  const Case cases[] = {
      {0.49f, true, {"mic-input-volume-boosted"}, true},
      {0.5f, true, {}, false},
      {0.2f, false, {"mic-input-volume-low"}, false},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.volume = c.volume;
    rig.settings.auto_boost_mic_input_volume = c.auto_boost;
    ASSERT_TRUE(rig.start(rig.request()));
    std::vector<std::string> got;
    for (const auto& e : rig.events())
      if (e.starts_with("mic-input-volume")) got.push_back(e);
    EXPECT_EQ(got, c.events) << c.volume;
    EXPECT_EQ(rig.has_thread("input-volume-guard-m1"), c.guard) << c.volume;
    if (c.guard) {
      // One write, to the fixed target 0.85, whatever the old value was.
      EXPECT_EQ(rig.volume_sets, std::vector<float>{0.85f});
      const auto p = json::parse(rig.shell->payloads("mic-input-volume-boosted")[0]);
      EXPECT_FLOAT_EQ(p["from"].get<float>(), 0.49f);
      EXPECT_FLOAT_EQ(p["to"].get<float>(), 0.85f);
      // The exact text shows how the volume is stored: a 32-bit float is widened to a double
      // before printing, so 0.49f appears as 0.49000000953674316. Code that rounds the number, or
      // keeps it as a double from the start, changes this payload.
      EXPECT_EQ(rig.shell->payloads("mic-input-volume-boosted")[0],
                R"({"from":0.49000000953674316,"session_id":"m1","to":0.8500000238418579})");
      // The stop reads this record to decide on a restore, so it has to be in the slot and not
      // merely in the event.
      EXPECT_TRUE(rig.slot->volume_boost.boosted);
    } else {
      EXPECT_TRUE(rig.volume_sets.empty());
    }
  }
  // A second look at the low case for its payload, as the table compares event names alone.
  Rig low;
  low.volume = 0.2f;
  low.settings.auto_boost_mic_input_volume = false;
  ASSERT_TRUE(low.start(low.request()));
  EXPECT_EQ(low.shell->payloads("mic-input-volume-low"),
            std::vector<std::string>{R"({"session_id":"m1","volume":0.20000000298023224})"});
}

TEST(MeetingSessionStart, LiveSummaryIntervalAndKind) {
  // Minutes are limited to 5 to 60 and then turned into seconds: 0 becomes 5 * 60 = 300, 6 gives
  // 360, 59 gives 3540, and 600 falls back to 60 * 60 = 3600. Both ends have a neighbour in the
  // table, so a shifted limit shows.
  const std::pair<uint32_t, int64_t> table[] = {{0, 300},   {5, 300},   {6, 360},
                                                {59, 3540}, {60, 3600}, {600, 3600}};
  for (auto [minutes, seconds] : table)
    EXPECT_EQ(live_summary_interval(minutes).count(), seconds) << minutes;

  // The setting is on for both kinds, so the kind alone makes the difference. Without a summary
  // thread the stop flag in the slot is null, and code that raises it has to check for that.
  for (auto kind : {db::SessionKind::kMeeting, db::SessionKind::kRecording}) {
    Rig rig;
    rig.settings.live_meeting_summary_enabled = true;
    auto r = rig.request();
    r.kind = kind;
    ASSERT_TRUE(rig.start(std::move(r)));
    const bool meeting = kind == db::SessionKind::kMeeting;
    EXPECT_EQ(rig.has_thread("live-summary-m1"), meeting);
    EXPECT_EQ(rig.slot->live_summary_stop != nullptr, meeting);
  }
}

TEST(MeetingSessionStart, ProviderOverrides) {
  struct Case {
    std::optional<std::string> provider, model;
    std::string stored;
    db::ProviderPolicy policy;
    bool warned, stt_override;
  };
  // An override is trimmed and then looked up. An unknown name falls back to the provider from the
  // settings with a warning; a blank one does so silently. In both cases the model is dropped with
  // it. `stt_override` is stored when a valid provider and a model are both given, so " deepgram "
  // alone leaves none. "local_batch" is the case that changes the policy.
  const Case cases[] = {
      {" deepgram ", std::nullopt, "deepgram", db::ProviderPolicy::kManual, false, false},
      {"local_batch", std::nullopt, "local_batch", db::ProviderPolicy::kLocalOnly, false, false},
      {"whisperx", "m", "groq", db::ProviderPolicy::kManual, true, false},
      {"groq", "m", "groq", db::ProviderPolicy::kManual, false, true},
      {"   ", "m", "groq", db::ProviderPolicy::kManual, false, false},
  };
  for (const auto& c : cases) {
    log::CaptureSink logs;
    Rig rig;
    // Different from the rig's default, so a fallback to the settings ("groq") can't be confused
    // with an accepted "deepgram" override.
    rig.settings.meeting_stt_provider_id = "groq";
    auto r = rig.request();
    r.stt_provider_override = c.provider;
    r.stt_model_override = c.model;
    ASSERT_TRUE(rig.start(std::move(r)));
    const auto row = rig.row("m1");
    EXPECT_EQ(row->stt_provider, c.stored) << *c.provider;
    EXPECT_EQ(row->provider_policy, c.policy) << *c.provider;
    EXPECT_EQ(rig.metadata("m1").contains("stt_override"), c.stt_override) << *c.provider;
    EXPECT_EQ(logs.count("ignoring unknown per-meeting STT provider"), c.warned ? 1 : 0)
        << *c.provider;
  }
}

TEST(MeetingSessionStart, FailedInsertLeavesNothing) {
  Rig rig;
  // Low enough for a boost, so that the failing start has a changed volume to undo as well as two
  // open captures.
  rig.volume = 0.3f;
  // A row with the same id makes the insert fail.
  db::MeetingSession existing;
  existing.id = "m1";
  existing.started_at = "2026-01-01T00:00:00.000Z";
  ASSERT_TRUE(rig.db.insert_session(existing));
  EXPECT_FALSE(rig.start(rig.request()));
  EXPECT_FALSE(rig.slot);
  // The older start stamp proves that the row already there was neither overwritten nor removed by
  // the cleanup.
  EXPECT_EQ(rig.row("m1")->started_at, "2026-01-01T00:00:00.000Z");
  // The insert comes after both captures are open, so its failure has to close them. They go in
  // reverse order, the system audio before the microphone.
  EXPECT_EQ(rig.calls,
            (std::vector<std::string>{"start_mic", "start_loopback", "stop_loopback", "stop_mic"}));
  // The boosted volume goes back by the stop's rule.
  EXPECT_EQ(rig.volume_sets, (std::vector<float>{0.85f, 0.3f}));
  EXPECT_TRUE(rig.runtime.with([](auto& m) { return m.empty(); }));
  EXPECT_TRUE(rig.event_log.empty());
}

// ---- stop -----------------------------------------------------------------------------------

TEST(MeetingSessionStop, NoSession) {
  Rig rig;
  EXPECT_EQ(error_of(rig.stop()), "No meeting session is currently active");
  EXPECT_TRUE(rig.shell->emitted().empty());
}

TEST(MeetingSessionStop, RowEventsAndJob) {
  Rig rig;
  // Kept by the test as well, so the job's pointer can be compared with it and the stops counted
  // after the session is gone.
  auto live = std::make_shared<CountingLive>();
  auto request = rig.request();
  request.live_transcriber = live;
  ASSERT_TRUE(rig.start(std::move(request)));
  // Session stamps come from the virtual clock, so this is the exact length: 90,500 ms become 90.5
  // s in the row and in the job.
  rig.clock.advance(std::chrono::milliseconds(90'500));
  // Start and stop send events with the same names. The count taken here lets the test cut off
  // those of the start.
  const size_t before = rig.shell->emitted().size();
  auto stopped = rig.stop();
  ASSERT_TRUE(stopped) << stopped.error().full_message();
  EXPECT_FALSE(rig.slot);
  EXPECT_EQ(*stopped, *rig.row("m1"));  // the answer is the row read back
  EXPECT_EQ(stopped->status, "finalizing");
  EXPECT_EQ(stopped->duration_seconds, 90.5);
  EXPECT_TRUE(stopped->ended_at);
  const auto m = json::parse(*stopped->metadata);
  EXPECT_EQ(m["capture_backend"], "core_audio_tap+devio");
  // The start wrote "audio_only" for this same session. The stop writes the scope again, and with
  // both audio summaries present it is "unified".
  EXPECT_EQ(m["capture_scope"], "unified");
  EXPECT_EQ(m["mic_path"], (rig.dir / "meetings/m1/mic.wav").string());

  auto events = rig.events();
  events.erase(events.begin(), events.begin() + long(before));
  EXPECT_EQ(events, (std::vector<std::string>{"meeting-recording-state-changed",
                                              "session-lifecycle", "session-levels"}));
  // The payload is the JSON text null, meaning that no recording is active any more; it isn't a
  // missing payload.
  EXPECT_EQ(rig.shell->payloads("meeting-recording-state-changed").back(), "null");
  const auto lifecycle = json::parse(rig.shell->payloads("session-lifecycle").back());
  EXPECT_EQ(lifecycle["runtime_state"], "finalizing");
  EXPECT_EQ(lifecycle["status"], "finalizing");
  EXPECT_EQ(json::parse(rig.shell->payloads("session-levels").back())["available"], false);
  EXPECT_EQ(rig.event_log.back(), (std::pair<std::string, std::string>{"RecordingStopped", "m1"}));
  EXPECT_TRUE(rig.runtime.with([](auto& m) { return m.empty(); }));

  auto job = rig.post_rx->try_recv();
  ASSERT_TRUE(job);
  // The job holds the session as it was when registered. The row in the database already says
  // "finalizing", so a reader of the job mustn't take its status for the current one.
  EXPECT_EQ(job->session.status, "recording");  // the row as registered
  EXPECT_EQ(job->duration_secs, 90.5);
  EXPECT_TRUE(job->system_audio);
  EXPECT_TRUE(job->mic);
  EXPECT_EQ(job->ended_at, *stopped->ended_at);
  // The live transcription travels with the job, still running: post-processing stops it.
  EXPECT_EQ(job->live_transcriber, live);
  EXPECT_EQ(live->stops, 0);
}

// The capture keys join the stored metadata in the row finish's own transaction. When that read
// fails, the end facts are still written, the stored metadata stays byte for byte (it used to be
// replaced by the three capture keys alone) and the job still goes to post-processing.
TEST(MeetingSessionStop, UnreadableMetadataIsKeptAndTheStopGoesOn) {
  Rig rig;
  ASSERT_TRUE(rig.start(rig.request()));
  // A key written by someone else during the meeting. It makes the stored metadata differ from
  // what the start wrote, so a stop that works from its own copy would lose it.
  ASSERT_TRUE(db::set_session_metadata_key(rig.db, "m1", "calendar_event_id", json("ev-7")));
  const std::string stored = *rig.row("m1")->metadata;
  // Replaced after the start and after the key is stored, so that the failure hits the stop's
  // read.
  rig.services->read_metadata = [](db::Connection&,
                                   std::string_view) -> Result<std::optional<std::string>> {
    return fail("disk I/O error");
  };
  log::CaptureSink logs;
  auto stopped = rig.stop();
  ASSERT_TRUE(stopped) << stopped.error().full_message();
  EXPECT_EQ(stopped->status, "finalizing");
  EXPECT_TRUE(stopped->ended_at);
  // Compared as text, not as JSON, so even a rewrite with the same content but another order or
  // spacing would fail.
  EXPECT_EQ(*stopped->metadata, stored);
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "Finishing session 'm1' without its capture metadata: Failed to read "
                            "session metadata: disk I/O error"));
  EXPECT_TRUE(rig.post_rx->try_recv());

  // A readable row gets the capture keys beside the stored ones.
  Rig ok;
  ASSERT_TRUE(ok.start(ok.request()));
  ASSERT_TRUE(db::set_session_metadata_key(ok.db, "m1", "calendar_event_id", json("ev-7")));
  ASSERT_TRUE(ok.stop());
  EXPECT_EQ(ok.metadata("m1")["calendar_event_id"], "ev-7");
  // The start had stored "audio_only" under this key. The stop's keys thus replace older values of
  // the same name, while foreign keys such as the calendar id remain.
  EXPECT_EQ(ok.metadata("m1")["capture_scope"], "unified");
}

TEST(MeetingSessionStop, VolumeRestore) {
  struct Case {
    std::optional<float> at_stop;  // the volume when the stop reads it
    bool undone;
    std::vector<float> sets;  // after the boost
  };
  // The old volume is 0.4 and the boost sets 0.85. At the stop 0.88 is 0.03 away, so it still
  // counts as the boosted value and 0.4 returns. 0.6 is 0.25 away and stays.
  const Case cases[] = {
      {0.88f, false, {0.4f}},     // within 0.05: back to the old value
      {0.6f, false, {}},          // moved by the user: left
      {std::nullopt, false, {}},  // no volume control any more: left
      {0.85f, true, {}},          // undone during the meeting: not again
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.volume = 0.4f;
    ASSERT_TRUE(rig.start(rig.request()));
    // Drops the 0.85 of the boost, so that `sets` lists what the stop does and nothing else.
    rig.volume_sets.clear();
    rig.volume = c.at_stop;
    // An empty record means there is no boost to undo. The volume still reads 0.85 in this case,
    // so the value alone would have led to a restore.
    if (c.undone) rig.slot->volume_boost = {};
    ASSERT_TRUE(rig.stop());
    EXPECT_EQ(rig.volume_sets, c.sets);
  }
}

TEST(MeetingSessionStop, CaptureOutcomes) {
  {  // No system-audio summary: the screen label; a failed screen stop with the file on disk.
    Rig rig;
    rig.loopback_stop_error = "thread gone";
    rig.screen_stop_error = "no frames";
    auto r = rig.request();
    const fs::path video = rig.dir / "m1.mp4";
    // Seven bytes, found again below as the file size. The temporary stream closes at the end of
    // the statement, so the bytes are on disk before the stop looks at the file.
    std::ofstream(video) << "1234567";
    r.screen_capture.emplace(fake_screen(video));
    r.video_path = video.string();
    ASSERT_TRUE(rig.start(std::move(r)));
    auto stopped = rig.stop();
    ASSERT_TRUE(stopped);
    // The failed loopback stop leaves no summary, so the label names the screen capture, and the
    // job further down carries no system audio.
    EXPECT_EQ(json::parse(*stopped->metadata)["capture_backend"], "scstream+devio");
    EXPECT_EQ(stopped->video_format, "mp4");
    EXPECT_EQ(stopped->video_codec, "unknown");
    EXPECT_EQ(stopped->video_width, 0);
    EXPECT_EQ(stopped->video_height, 0);
    EXPECT_EQ(stopped->video_frame_rate, 0.0);
    EXPECT_EQ(stopped->video_file_size_bytes, 7);
    auto job = rig.post_rx->try_recv();
    ASSERT_TRUE(job && job->screen_video);
    EXPECT_EQ(job->screen_video->codec, "unknown");
    EXPECT_FALSE(job->system_audio);
  }
  {  // A start in the future: row duration 0, job duration negative.
    Rig rig;
    ASSERT_TRUE(rig.start(rig.request()));
    // The clock goes back 30 s, so the end lies before the start. The row's duration is cut off at
    // 0, while the job keeps the raw difference of -30; a consumer of the job has to allow for
    // negative values.
    rig.clock.advance(std::chrono::seconds(-30));
    auto stopped = rig.stop();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->duration_seconds, 0.0);
    EXPECT_EQ(rig.post_rx->try_recv()->duration_secs, -30.0);
  }
  {  // An unreadable start: duration 0, every capture still stopped.
    Rig rig;
    ASSERT_TRUE(rig.start(rig.request()));
    // Changes the copy in the slot, not the row. The duration of 0 shows that the stop computes
    // from this copy, and that a stamp it can't parse isn't a reason to give up.
    rig.slot->session.started_at = "yesterday";
    rig.calls.clear();
    ASSERT_TRUE(rig.stop());
    // The same order as in the cleanup of a failed start: the system audio first, then the
    // microphone.
    EXPECT_EQ(rig.calls, (std::vector<std::string>{"stop_loopback", "stop_mic"}));
    EXPECT_EQ(rig.post_rx->try_recv()->duration_secs, 0.0);
  }
  {  // The post-processing thread is gone: the row ends "failed", the stop still answers.
    Rig rig;
    ASSERT_TRUE(rig.start(rig.request()));
    // Destroying the receiver makes the stop's send fail. Nobody would finish the session then, so
    // its row mustn't stay at "finalizing".
    rig.post_rx.reset();
    auto stopped = rig.stop();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->status, "failed");
  }
}

// A disk that filled during the meeting ends the microphone's writer, and its stop answers the
// writer's error. What it wrote until then is still the meeting's microphone: the job carries
// that stem (it used to carry none, so the mix and the transcript lost the person's own voice
// for the whole meeting and the row forgot the file). A stem with no audio is not handed on.
TEST(MeetingSessionStop, AMicrophoneWriterThatFailedStillHandsOnWhatItWrote) {
  const std::string full = "Failed to write microphone capture sample: No space left on device";
  // 48,000 * 3 = 144,000 samples are three seconds of one channel at 48 kHz, the duration expected
  // below. The zero case writes a valid file that has a header and no audio, so the existence of
  // the file can't be the criterion.
  for (const size_t samples : {size_t(48'000 * 3), size_t(0)}) {
    SCOPED_TRACE(samples);
    Rig rig;
    rig.mic_stop_error = full;
    auto request = rig.request();
    const fs::path stem = request.mic_path;
    ASSERT_TRUE(rig.start(std::move(request)));
    // The fake capture receives no samples, so the stamp of the first one is set by hand. The job
    // must carry it along with the recovered stem.
    rig.slot->mic_capture->cells->start_stamp.try_set(std::chrono::steady_clock::now());
    // The fake `start_mic` takes over the path without creating anything, so the folders are made
    // here.
    fs::create_directories(stem.parent_path());
    {
      // The writer's best effort on giving up: the sizes of what reached the disk.
      auto w = wav::WavWriter::create(stem);
      ASSERT_TRUE(w);
      ASSERT_TRUE(w->begin(wav::stem_spec(), wav::WavHeader::kExtensible));
      ASSERT_TRUE(w->write_f32(std::vector<float>(samples, 0.25f)));
      // Ends the file the way a writer that gave up does, instead of finishing it normally. The
      // recovery has to get the frame count from what is on disk.
      w->abandon();
    }
    log::CaptureSink logs;
    ASSERT_TRUE(rig.stop());
    // The writer's error is logged, not returned: the stop itself succeeds in both cases.
    EXPECT_TRUE(logs.contains(full));
    auto job = rig.post_rx->try_recv();
    ASSERT_TRUE(job);
    // Without audio both the microphone and its path are absent from the job. One of them alone
    // would point later steps at an empty stem.
    if (samples == 0) {
      EXPECT_FALSE(job->mic);
      EXPECT_FALSE(job->mic_stem_path);
      continue;
    }
    ASSERT_TRUE(job->mic);
    EXPECT_EQ(job->mic->path, stem);
    // Frames equal samples because the stem has a single channel.
    EXPECT_EQ(job->mic->frames, samples);
    EXPECT_DOUBLE_EQ(job->mic->duration_secs, 3.0);
    EXPECT_TRUE(job->mic->start_stamp);
    EXPECT_EQ(job->mic_stem_path, stem);
    EXPECT_TRUE(job->mic_first_sample_at);
    EXPECT_TRUE(logs.contains("Recovered microphone recording from disk for mixing"));
  }
}

TEST(MeetingSessionStop, RollbackLeavesNoTrace) {
  // A rollback restores the state before the start. Without a prepared row that means no row at
  // all; with one, the planned session has to be back with its old status and title.
  for (bool prepared : {false, true}) {
    Rig rig;
    auto r = rig.request();
    if (prepared) {
      db::MeetingSession p;
      p.id = "m1";
      p.status = "prepared";
      p.title = "Planned";
      p.started_at = "2026-12-17T10:00:00.000Z";
      // The prepared row travels in the request and isn't inserted by the test, so the row found
      // after the rollback was written from this copy.
      r.prepared_row = p;
    }
    ASSERT_TRUE(rig.start(std::move(r)));
    // Copied before the stop, which empties the slot; the shared pointers keep the flags alive. No
    // boost took place here, yet the volume guard's flag exists too and has to be raised like the
    // others.
    auto flags = std::vector{rig.slot->runaway_guard_stop, rig.slot->capture_health_stop,
                             rig.slot->input_volume_guard_stop};
    rig.event_log.clear();
    const size_t before = rig.shell->emitted().size();
    ASSERT_TRUE(rig.stop(FinalizeMode::kRollback));
    EXPECT_FALSE(rig.slot);
    for (const auto& f : flags) EXPECT_TRUE(f->load());
    // Nothing is handed to post-processing, and the cleared event log stays empty: a rolled-back
    // session isn't reported as stopped.
    EXPECT_FALSE(rig.post_rx->try_recv());
    EXPECT_TRUE(rig.event_log.empty());
    EXPECT_TRUE(rig.runtime.with([](auto& m) { return m.empty(); }));
    const auto row = rig.row("m1");
    if (prepared) {
      ASSERT_TRUE(row);
      EXPECT_EQ(row->status, "prepared");
      EXPECT_EQ(row->title, "Planned");
    } else {
      EXPECT_FALSE(row);
    }
    auto events = rig.events();
    events.erase(events.begin(), events.begin() + long(before));
    EXPECT_EQ(events, (std::vector<std::string>{"meeting-recording-state-changed",
                                                "session-lifecycle", "session-levels"}));
    // The interface has seen an "active" event for this id, so it needs a closing one. Here the
    // state is "inactive" with an error, where a normal stop says "finalizing".
    const auto lifecycle = json::parse(rig.shell->payloads("session-lifecycle").back());
    EXPECT_EQ(lifecycle["runtime_state"], "inactive");
    EXPECT_EQ(lifecycle["status"], "failed");
    EXPECT_EQ(lifecycle["error"], "start request timed out");
  }
}

// ---- watchdogs ------------------------------------------------------------------------------

struct HealthCase {
  const char* name;
  float level;
  bool first_sample;
  uint64_t frames;
  std::vector<std::string> issues;
  bool muted = false;  // the person muted the meeting's microphone during the first check
};

TEST(MeetingSessionWatchdogs, FirstHealthCheck) {
  // The silence limit lies at 0.0005, which already counts as audible, while 0.0004 is silent. A
  // missing first sample or a frame count of 0 means "mic_dead" even at a good level. Muting
  // excuses silence but not missing frames, as the last two cases show.
  const HealthCase cases[] = {
      {"silent", 0.0004f, true, 100, {"mic_silent"}},
      {"audible", 0.0005f, true, 100, {}},
      {"no first sample", 0.5f, false, 100, {"mic_dead"}},
      {"no frames", 0.5f, true, 0, {"mic_dead"}},
      // Muted, it passes silence on purpose: nothing to warn about.
      {"muted", 0.0f, true, 100, {}, true},
      {"muted and no frames", 0.0f, true, 0, {"mic_dead"}, true},
  };
  for (const auto& c : cases) {
    Rig rig;
    auto cells = std::make_shared<audio::MicCaptureCells>();
    cells->level.store(c.level);
    cells->frames_written.store(c.frames);
    if (c.first_sample) cells->start_stamp.try_set(rig.clock.monotonic_now());
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // Stop right after the first check.
    bool stop_armed = false;
    // `begun` is captured by value when the hook is made, so later calls measure from the start of
    // the check.
    rig.on_sleep = [&, begun = rig.clock.monotonic_now()] {
      // Muted a second in, unmuted again before the check ends.
      const auto t = rig.clock.monotonic_now() - begun;
      // The mute has ended again before the check does. A watchdog that looked at the flag at the
      // end alone would find it false, read level 0 and warn, so it has to notice the mute while
      // it waits.
      if (c.muted) cells->muted.store(t >= std::chrono::seconds(1) && t < std::chrono::seconds(5));
      if (rig.clock.monotonic_now() - begun >= std::chrono::seconds(6)) stop_armed = true;
      if (stop_armed) stop->store(true);
    };
    // The arguments are positional: the microphone's cells third, the screen status fourth. A null
    // pointer means that this source isn't part of the session.
    capture_health_watchdog(*rig.services, {"m1", stop, cells, nullptr});
    std::vector<std::string> payloads = rig.shell->payloads("meeting-capture-health");
    if (c.issues.empty()) {
      EXPECT_TRUE(payloads.empty()) << c.name;
    } else {
      ASSERT_EQ(payloads.size(), 1u) << c.name;
      EXPECT_EQ(json::parse(payloads[0])["issues"], json(c.issues)) << c.name;
    }
  }
  // A screen capture without a first frame, no microphone: one check, no stall watch.
  Rig rig;
  auto screen = std::make_shared<audio::ScreenCaptureStatus>();
  // The stop flag stays false and no hook is set, so the call has to return by itself after its
  // check. If it began to watch for stalls without a microphone, this test would hang.
  capture_health_watchdog(*rig.services,
                          {"m1", std::make_shared<std::atomic<bool>>(false), nullptr, screen});
  EXPECT_EQ(rig.shell->payloads("meeting-capture-health"),
            std::vector<std::string>{R"({"issues":["system_audio_dead"],"session_id":"m1"})"});
}

TEST(MeetingSessionWatchdogs, MicStall) {
  log::CaptureSink logs;
  Rig rig;
  auto cells = std::make_shared<audio::MicCaptureCells>();
  // Level, stamp and frame count are all good, so the first check raises no issue and the payloads
  // below come from the stall watch alone.
  cells->level.store(0.5f);
  cells->start_stamp.try_set(rig.clock.monotonic_now());
  cells->frames_written.store(1);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const auto begun = rig.clock.monotonic_now();
  // Seconds since the thread began: moving until 7 s, frozen 4 s (7-11), moving (11-13),
  // frozen 5 s and more (13-19), moving (19-21), frozen again (21-27), then stop.
  auto moving = [](double t) { return t < 7 || (t >= 11 && t < 13) || (t >= 19 && t < 21); };
  rig.on_sleep = [&] {
    const double t = std::chrono::duration<double>(rig.clock.monotonic_now() - begun).count();
    if (moving(t)) cells->frames_written.fetch_add(480);
    if (t >= 28) stop->store(true);
  };
  capture_health_watchdog(*rig.services, {"m1", stop, cells, nullptr});
  const auto payloads = rig.shell->payloads("meeting-capture-health");
  // Recording again after the first stall: the warning is taken back, once.
  EXPECT_EQ(payloads,
            (std::vector<std::string>{R"({"issues":["mic_stalled"],"session_id":"m1"})",
                                      R"({"issues":[],"session_id":"m1"})",
                                      R"({"issues":["mic_stalled"],"session_id":"m1"})"}));
  // One, not two: after the second stall the frames stay frozen until the flag is raised, so there
  // is no further recovery to log.
  EXPECT_EQ(logs.count("Mic capture resumed for 'm1' after a stall"), 1);
}

TEST(MeetingSessionWatchdogs, RunawayGuard) {
  // A managed handle whose thread is a test double answering from a fixed active session.
  auto make_manager = [](std::string active_id, std::vector<std::string>& stops) {
    auto [tx, rx] = unbounded_channel<SessionCommand>();
    auto handle =
        std::make_shared<SessionManager>(std::make_shared<std::atomic<bool>>(true), std::move(tx));
    // The thread owns the receiving end, and `recv` ends the loop once the senders are gone.
    // `stops` is held by reference, so the vector has to outlive the thread.
    std::jthread t([rx = std::move(rx), active_id, &stops]() mutable {
      while (auto c = rx.recv()) {
        if (auto* g = std::get_if<session_command::GetActiveRecording>(&*c)) {
          ActiveMeetingRecording a;
          a.session_id = active_id;
          (void)g->reply.send(a);
        } else if (auto* s = std::get_if<session_command::StopMeeting>(&*c)) {
          // Noted before the reply is sent, so whoever has received the reply can count on the
          // entry being there.
          stops.push_back(active_id);
          (void)s->reply.send(db::MeetingSession{});
        }
      }
    });
    return std::pair{handle, std::move(t)};
  };

  struct Case {
    const char* name;
    std::chrono::seconds run_for;  // virtual time until the stop flag (0: none)
    std::chrono::seconds jump;     // added once, on the first sleep
    std::string active;
    int warnings;  // "stopped": false events
    bool forced;
    bool stopped_through_manager;
  };
  // The warning comes at 3 h and the forced stop at 12 h. A jump of 13 h on the first sleep passes
  // both limits in one step, and then the stop is reported without an earlier warning. In the last
  // case another session is active: the event is still sent, but no stop command, which would have
  // ended the wrong meeting.
  const Case cases[] = {
      {"stopped before 3 h", std::chrono::hours(2), {}, "m1", 0, false, false},
      {"3 h warning once", std::chrono::hours(5), {}, "m1", 1, false, false},
      {"12 h stop", {}, {}, "m1", 1, true, true},
      {"clock jump", {}, std::chrono::hours(13), "m1", 0, true, true},
      {"stands down", {}, {}, "other", 1, true, false},
  };
  for (const auto& c : cases) {
    Rig rig;
    std::vector<std::string> stops;
    auto [handle, thread] = make_manager(c.active, stops);
    // The lambda holds a second reference to the handle. Both must be dropped before the thread
    // can end.
    rig.services->session_manager = [h = handle] { return h; };
    auto stop = std::make_shared<std::atomic<bool>>(false);
    const auto started = rig.clock.wall_now();
    bool jumped = false;
    rig.on_sleep = [&] {
      if (!jumped) {
        rig.clock.advance(c.jump);
        jumped = true;
      }
      // With `run_for` at 0 the flag is left alone, and the guard has to return by itself after
      // its forced stop.
      if (c.run_for.count() && rig.clock.wall_now() - started >= c.run_for) stop->store(true);
    };
    runaway_meeting_guard(*rig.services, "m1", stop, started);
    int warnings = 0, forced = 0;
    for (const auto& p : rig.shell->payloads("meeting-running-long")) {
      const auto j = json::parse(p);
      (j["stopped"] == true ? forced : warnings)++;
    }
    EXPECT_EQ(warnings, c.warnings) << c.name;
    EXPECT_EQ(forced, c.forced ? 1 : 0) << c.name;
    if (std::string_view(c.name) == "12 h stop") {  // the payload's text: keys, order, numbers
      // The numbers are exact because virtual time moves in the guard's own steps and lands on the
      // limits. Whole hours are still printed with a decimal, as 3.0 and 12.0.
      EXPECT_EQ(
          rig.shell->payloads("meeting-running-long"),
          (std::vector<std::string>{R"({"elapsed_hours":3.0,"session_id":"m1","stopped":false})",
                                    R"({"elapsed_hours":12.0,"session_id":"m1","stopped":true})"}));
    }
    EXPECT_EQ(stops.size(), c.stopped_through_manager ? 1u : 0u) << c.name;
    // Releases the last references to the command channel, here and with the next line. The
    // thread's `recv` then ends its loop; otherwise the join at the end of the scope would wait
    // for ever.
    handle.reset();
    rig.services->session_manager = nullptr;
  }
}

TEST(MeetingSessionWatchdogs, InputVolumeGuard) {
  log::CaptureSink logs;
  Rig rig;
  rig.volume = 0.85f;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  int periods = 0;
  // Every 15 s period the user drags the slider down again.
  rig.on_sleep = [&] {
    // Sixty sleeps make up one such period, so the polls are 250 ms apart. The slider falls to 0.3
    // each time, which gives the guard a reason to act in every period.
    if (++periods % 60 == 0) rig.volume = 0.3f;
  };
  input_volume_guard(*rig.services, "m1", stop);  // ends by itself at the cap
  // Three raises are the cap. The user moves the slider again after the third, and the guard then
  // logs once and returns, although its flag was never raised.
  EXPECT_EQ(rig.volume_sets, (std::vector<float>{0.85f, 0.85f, 0.85f}));
  EXPECT_EQ(logs.count("re-raise cap reached; leaving it alone"), 1);

  // A raised flag ends it at the next poll.
  Rig quiet;
  auto raised = std::make_shared<std::atomic<bool>>(true);
  input_volume_guard(*quiet.services, "m1", raised);
  // The flag is looked at before the volume, so a guard that was told to stop doesn't touch the
  // device again.
  EXPECT_EQ(quiet.volume_reads, 0);
}

}  // namespace
}  // namespace vellumio::managers
