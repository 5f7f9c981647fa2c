// A meeting started by the start flow and stopped again, with the program's own services: the
// real vault and meetings database in a temporary data folder, the settings store there with
// "local_batch" as the meeting provider, the file-backed audio host and a session-manager
// thread of the test's own, whose post-processing channel the test reads.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app_handle/app.h"
#include "audio/wav_fixture.h"
#include "db/meeting_database.h"
#include "managers/meeting_session/meeting_session.h"
#include "managers/meeting_session/session_manager.h"
#include "managers/models/model.h"
#include "managers/recording_shell.h"
#include "meeting_start/start_flow.h"
#include "platform/audio_host/audio_host_fake.h"
#include "portable/portable.h"
#include "settings/scoped_env.h"
#include "settings/store.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "telemetry/analytics.h"
#include "util/log.h"

namespace vellumio::commands::meeting {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vellumio::testing::TempDir;

// Half a second of a 440 Hz tone, 16-bit mono.
std::string tone_wav(uint32_t rate) {
  using namespace audio::testing;
  std::string data;
  for (uint32_t i = 0; i < rate / 2; ++i) {
    const auto v = int16_t(8000 * std::sin(2 * M_PI * 440.0 * i / rate));
    data.push_back(char(v & 0xff));
    data.push_back(char((v >> 8) & 0xff));
  }
  return riff({chunk({"fmt ", fmt_body(1, 1, rate, 16, false)}), chunk({"data", data})});
}

TEST(MeetingStartEndToEnd, StartThenStopWithTheFileBackedAudioHost) {
  TempDir home;
  settings::testing::ScopedEnv env({{"HOME", home.path().string()},
                                    {"XDG_DATA_HOME", (home / "data").string()},
                                    {"XDG_STATE_HOME", (home / "state").string()},
                                    {"XDG_CONFIG_HOME", (home / "config").string()},
                                    {"VELLUMIO_AUDIO", std::nullopt}});
  settings::update([](settings::AppSettings& s) {
    s.meeting_stt_provider_id = "local_batch";
    s.live_meeting_summary_enabled = false;
    s.auto_boost_mic_input_volume = false;
    s.consent_notice_enabled = true;
  });

  const fs::path audio = home / "audio";
  vellumio::testing::write_file(audio / "input" / "01-Mic.wav", tone_wav(48000));
  vellumio::testing::write_file(audio / "output" / "01-Speakers.wav", tone_wav(48000));
  auto host_fn = [audio]() -> Result<std::shared_ptr<platform::AudioHost>> {
    return std::shared_ptr<platform::AudioHost>(VL_TRY(platform::FakeAudioHost::open(audio)));
  };

  auto shell = std::make_shared<vellumio::testing::RecordingShell>();
  auto app = std::make_unique<app::App>(shell, 4);
  auto meetings = std::make_shared<db::MeetingDatabase>(*db::MeetingDatabase::init());
  app->manage(meetings);
  // An empty catalogue: no meeting model is usable, and interrupted downloads are looked for.
  auto models = managers::ModelManager::create(portable::resolve_app_data_dir());
  ASSERT_TRUE(models) << models.error().message();
  app->manage(*models);
  auto analytics = std::make_shared<telemetry::RecordingAnalyticsSink>();
  app->manage(std::make_shared<telemetry::TelemetryState>(analytics));

  // The session-manager thread with the program's meeting code. Its watchdog threads are
  // joined by the test, which cuts their waits short once the session has stopped.
  std::mutex threads_m;
  std::condition_variable wake;
  bool ending = false;  // guarded by threads_m
  std::vector<std::thread> threads;
  auto session_services = managers::meeting_session_services(*app, host_fn);
  session_services.sleep = [&](std::chrono::milliseconds d) {
    std::unique_lock l(threads_m);
    wake.wait_for(l, d, [&] { return ending; });
  };
  session_services.spawn = [&](std::string_view, std::function<void()> body) -> Status {
    std::lock_guard l(threads_m);
    threads.emplace_back(std::move(body));
    return {};
  };
  managers::SessionLoopServices loop;
  loop.app = app.get();
  loop.audio_host = host_fn;
  loop.lifecycle = std::make_shared<managers::MeetingSessionCode>(
      std::make_shared<const managers::MeetingSessionServices>(std::move(session_services)));
  auto [commands_tx, commands_rx] = unbounded_channel<managers::SessionCommand>();
  auto [post_tx, post_rx] = unbounded_channel<managers::PostProcessJob>();
  auto meeting_active = std::make_shared<std::atomic<bool>>(false);
  managers::SessionThreadInputs inputs;
  inputs.meetings = meetings;
  inputs.states = std::make_shared<managers::SessionRuntimeStates>();
  std::thread loop_thread(
      [&, rx = std::move(commands_rx), tx = std::move(post_tx), inputs, loop]() mutable {
        managers::session_manager_loop(std::move(rx), std::move(tx), inputs, meeting_active,
                                       std::move(loop));
      });
  auto manager = std::make_unique<managers::SessionManager>(meeting_active, commands_tx);

  log::CaptureSink logs;
  auto services = meeting_start::meeting_start_services(*app);
  ASSERT_TRUE(services) << services.error().message();
  services->start_meeting_with_capture = [&](managers::MeetingStartRequest r) {
    return manager->start_meeting_with_capture(std::move(r));
  };
  meeting_start::MeetingStartParams params;
  params.title = "Planning";
  params.record_video = false;
  auto started = meeting_start::begin_meeting_recording(*services, params);
  ASSERT_TRUE(started) << started.error().message();
  const std::string id = started->id;
  EXPECT_TRUE(id.starts_with("meeting-"));

  // The registered row and its start metadata.
  auto row = **meetings->get_session(id);
  EXPECT_EQ(row.status, "recording");
  EXPECT_EQ(row.title, "Planning");
  EXPECT_EQ(row.stt_provider, "local_batch");
  EXPECT_EQ(row.provider_policy, db::ProviderPolicy::kLocalOnly);
  EXPECT_EQ(row.capture_mode, db::CaptureMode::kDual);
  EXPECT_EQ(row.audio_path, id + ".wav");
  EXPECT_EQ(row.mic_audio_path, id + "-mic.wav");
  const json meta = json::parse(*row.metadata);
  EXPECT_EQ(meta["capture_backend"], "core_audio_tap+devio");
  EXPECT_EQ(meta["transcription_provider"], "local_batch");
  ASSERT_TRUE(row.folder_id);
  const fs::path folder =
      *db::MeetingDatabase().user_data_dir() / "vault" / "folders" / *row.folder_id;
  EXPECT_TRUE(fs::exists(folder / "index.md")) << folder;

  // The start was reported, and the post-start task posted (that is, logged) the consent notice.
  EXPECT_EQ(analytics->events(), (std::vector<telemetry::RecordedAnalyticsEvent>{
                                     {"meeting_started", R"({"record_video":false})"}}));
  const std::string notice = "[notice] not posted for " + id + ": unsupported";
  EXPECT_TRUE(vellumio::testing::eventually([&] { return logs.count(notice) > 0; }));

  // The user was told that no model can transcribe, and the start went on.
  const auto unavailable = shell->payloads("meeting-stt-unavailable");
  ASSERT_EQ(unavailable.size(), 1u);
  EXPECT_TRUE(json::parse(unavailable[0]).contains("reason"));
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "Starting a meeting with no usable transcription model: "));

  // Let the microphone write something, then stop.
  const fs::path mic = folder / (id + "-mic.wav");
  EXPECT_TRUE(
      vellumio::testing::eventually([&] { return fs::exists(mic) && fs::file_size(mic) > 44; }));
  auto stopped = manager->stop_meeting();
  ASSERT_TRUE(stopped) << stopped.error().message();

  auto after = **meetings->get_session(id);
  EXPECT_EQ(after.status, "finalizing");
  EXPECT_TRUE(after.ended_at);
  EXPECT_TRUE(fs::exists(folder / (id + ".wav")));
  EXPECT_TRUE(fs::exists(mic));

  std::vector<std::string> states;
  for (const auto& p : shell->payloads("session-lifecycle"))
    states.push_back(json::parse(p)["runtime_state"].get<std::string>());
  EXPECT_EQ(states, (std::vector<std::string>{"active", "finalizing"}));

  // Exactly one job reached post-processing.
  auto job = post_rx.try_recv();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->session.id, id);
  EXPECT_FALSE(post_rx.try_recv());
  EXPECT_EQ(logs.count(notice), 1u);

  manager.reset();
  commands_tx = Sender<managers::SessionCommand>();
  loop_thread.join();
  {
    std::lock_guard l(threads_m);
    ending = true;
  }
  wake.notify_all();
  for (auto& t : threads) t.join();
  app.reset();
}

}  // namespace
}  // namespace vellumio::commands::meeting
