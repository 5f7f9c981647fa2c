// The dictation microphone manager over the file-backed audio host, with a level-based
// detector standing in for the Silero model.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "audio/capture_fixture.h"
#include "audio/level_detector.h"
#include "managers/audio.h"
#include "platform/audio_host/audio_host_fake.h"
#include "util/log.h"

namespace vellumio::managers {
namespace {

namespace fs = std::filesystem;
using audio::testing::LevelDetector;
using namespace std::chrono_literals;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// A host folder with microphones "Mic" (the default) and "Mic2", both loud for 3 s, and one
// output; the manager's host is kept so that tests can read its output mute.
struct Rig {
  // Declared before `folder`, whose initializer uses it.
  TempDir dir;
  fs::path folder = dir / "host";
  settings::AppSettings settings;
  // Borrowed: the manager owns the host, so this is null until the host factory has run and is
  // usable as long as that manager keeps its host.
  platform::FakeAudioHost* host = nullptr;
  std::atomic<int> sounds{0};

  Rig() {
    // 48000 frames at 16000 Hz make the 3 s. The number in the file name does not show up in the
    // device name, which is plain "Mic" in the logs and in the failure keys below.
    audio::testing::write_float_device(folder / "input/01-Mic.wav", 1, 16000, 48000,
                                       [](size_t) { return 0.5f; });
    audio::testing::write_float_device(folder / "input/02-Mic2.wav", 1, 16000, 48000,
                                       [](size_t) { return 0.5f; });
    audio::testing::write_float_device(folder / "output/01-Speakers.wav", 2, 48000, 480,
                                       [](size_t) { return 0.0f; });
    settings.audio_feedback = false;
  }

  // The callbacks capture this rig by pointer, so the rig must outlive the manager; the tests
  // declare it first. Settings are copied out at the time of the call, so a change made to
  // `settings` is seen by the next read.
  AudioManagerDeps deps() {
    AudioManagerDeps d;
    d.host = [this]() -> Result<std::unique_ptr<platform::AudioHost>> {
      auto h = VL_TRY(platform::FakeAudioHost::open(folder));
      // The pointer is taken before the move below empties `h`.
      host = h.get();
      return std::unique_ptr<platform::AudioHost>(std::move(h));
    };
    d.settings = [this] { return settings; };
    // No such file is created. The path only has to resolve, because the detector factory below
    // ignores it.
    d.vad_model = [this]() -> Result<fs::path> { return dir / "vad.onnx"; };
    d.detector = [](const fs::path&) -> Result<std::unique_ptr<speech::VoiceActivityDetector>> {
      return std::make_unique<LevelDetector>();
    };
    d.levels = [](const std::vector<float>&) {};
    // Counts the request and returns no path, so a test can tell that the start sound was asked
    // for without a sound file.
    d.start_sound = [this](const settings::AppSettings&) -> std::optional<fs::path> {
      ++sounds;
      return std::nullopt;
    };
    return d;
  }
};

TEST(AudioRecordingManager, PaddingOfShortRecordings) {
  // Padding applies to 1 to 15999 samples, that is, less than a second at 16 kHz, and brings them
  // to 20000 (1.25 s). An empty recording stays empty, and 16000 samples or more pass unchanged,
  // so 15999 samples come out longer than 16000 do.
  const std::pair<size_t, size_t> cases[] = {{0, 0},         {1, 20000},     {8000, 20000},
                                             {15999, 20000}, {16000, 16000}, {30000, 30000}};
  for (auto [in, out] : cases) {
    auto padded = pad_short_recording(std::vector<float>(in, 1.0f));
    ASSERT_EQ(padded.size(), out) << in;
    // The silence goes after the speech: the last original sample keeps its value and zeros follow
    // it.
    if (in == 8000) {
      EXPECT_EQ(padded[7999], 1.0f);
      for (size_t i = 8000; i < 20000; ++i) ASSERT_EQ(padded[i], 0.0f) << i;
    }
  }
}

TEST(AudioRecordingManager, OneRecordingPerBinding) {
  Rig rig;
  AudioRecordingManager m(false, rig.deps());
  ASSERT_TRUE(m.try_start_recording("dictate"));
  EXPECT_TRUE(m.is_recording());
  EXPECT_EQ(m.try_start_recording("dictate").error().message(), "Already recording");
  // A stop for another binding returns nothing and leaves the running recording alone.
  EXPECT_FALSE(m.stop_recording("other"));
  EXPECT_TRUE(m.is_recording());
  // Gives the stream time to deliver some audio. With no samples at all there would be nothing to
  // pad, and the size check below would see 0.
  std::this_thread::sleep_for(300ms);
  auto samples = m.stop_recording("dictate");
  ASSERT_TRUE(samples);
  EXPECT_GE(samples->size(), 20000u);  // under a second of speech is padded
  EXPECT_FALSE(m.is_recording());
  EXPECT_FALSE(m.stop_recording("dictate"));  // idle
}

TEST(AudioRecordingManager, OnDemandClosesTheStreamAfterEachRecordingAlwaysOnKeepsIt) {
  Rig rig;
  AudioRecordingManager on_demand(false, rig.deps());
  EXPECT_FALSE(on_demand.is_stream_open());
  ASSERT_TRUE(on_demand.try_start_recording("a"));
  EXPECT_TRUE(on_demand.is_stream_open());
  ASSERT_TRUE(on_demand.stop_recording("a"));
  EXPECT_FALSE(on_demand.is_stream_open());
  ASSERT_TRUE(on_demand.try_start_recording("a"));
  // Cancelling ends the recording without returning samples, and in on-demand mode it closes the
  // stream just as a stop does.
  on_demand.cancel_recording();
  EXPECT_FALSE(on_demand.is_recording());
  EXPECT_FALSE(on_demand.is_stream_open());

  AudioRecordingManager always_on(true, rig.deps());
  // In always-on mode the stream is opened by itself, ahead of a recording, and the recordings
  // then run on it.
  ASSERT_TRUE(always_on.start_microphone_stream());
  ASSERT_TRUE(always_on.try_start_recording("a"));
  ASSERT_TRUE(always_on.stop_recording("a"));
  EXPECT_TRUE(always_on.is_stream_open());
  always_on.cancel_recording();  // nothing running: nothing happens
  EXPECT_TRUE(always_on.is_stream_open());

  // Switching to on demand during a recording: that recording's stop closes the stream.
  ASSERT_TRUE(always_on.try_start_recording("b"));
  always_on.set_mode(MicrophoneMode::kOnDemand);
  EXPECT_TRUE(always_on.is_stream_open());
  ASSERT_TRUE(always_on.stop_recording("b"));
  EXPECT_FALSE(always_on.is_stream_open());
}

TEST(AudioRecordingManager, TheSelectedMicrophoneOrTheDefault) {
  // The trailing newline matters: without it, the line for "Mic" would also match inside the one
  // for "Mic2". A selected microphone that is not present falls back to the default and is no
  // error.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "Using device: Mic\n"},
      {"Mic2", "Using device: Mic2\n"},
      {"Unplugged", "Using device: Mic\n"},
  };
  for (const auto& [selected, line] : cases) {
    Rig rig;
    rig.settings.selected_microphone = selected;
    log::CaptureSink logs;
    AudioRecordingManager m(true, rig.deps());
    ASSERT_TRUE(m.start_microphone_stream()) << line;
    EXPECT_TRUE(logs.contains(log::Level::info, line)) << line;
    EXPECT_TRUE(logs.contains(log::Level::info, "Microphone stream initialized in "));
  }
}

TEST(AudioRecordingManager, StreamOpenFailures) {
  {
    Rig rig;
    // Makes starting "Mic" fail with the system's text, which the manager's error replaces by the
    // shared access-denied message. The failed start must leave neither an open stream nor a
    // recording behind.
    write_file(rig.folder / "host.json", R"({"fail": {"start:Mic": "Access is denied."}})");
    AudioRecordingManager m(false, rig.deps());
    auto r = m.try_start_recording("a");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Failed to open recorder: " + std::string(audio::kMicrophoneAccessDenied));
    EXPECT_FALSE(m.is_stream_open());
    EXPECT_FALSE(m.is_recording());
  }
  {
    Rig rig;
    // Emptying the folder but keeping it leaves a host that has no microphones, which is a
    // different case from a host folder that is incomplete.
    fs::remove_all(rig.folder / "input");
    fs::create_directories(rig.folder / "input");
    AudioRecordingManager m(true, rig.deps());
    EXPECT_EQ(m.start_microphone_stream().error().message(),
              "Failed to open recorder: No input device found");
  }
  {
    Rig rig;
    auto deps = rig.deps();
    deps.vad_model = []() -> Result<fs::path> { return fail("no executable folder"); };
    AudioRecordingManager m(true, std::move(deps));
    EXPECT_EQ(m.start_microphone_stream().error().message(),
              "Failed to resolve VAD path: no executable folder");
  }
  {
    Rig rig;
    auto deps = rig.deps();
    // The detector's own message ends up behind two prefixes, one for each layer it passes
    // through.
    deps.detector = [](const fs::path&) -> Result<std::unique_ptr<speech::VoiceActivityDetector>> {
      return fail("model not found: vad.onnx");
    };
    AudioRecordingManager m(true, std::move(deps));
    EXPECT_EQ(m.start_microphone_stream().error().message(),
              "Failed to create SileroVad: Failed to create VAD: model not found: vad.onnx");
    EXPECT_FALSE(m.is_stream_open());
  }
}

TEST(AudioRecordingManager, MuteFollowsTheStartSoundAndEndsWithTheStreamOrTheStop) {
  Rig rig;
  rig.settings.mute_while_recording = true;
  rig.settings.audio_feedback = true;
  AudioRecordingManager m(false, rig.deps());
  m.apply_mute();  // stream closed: nothing
  EXPECT_FALSE(m.output_muted());

  ASSERT_TRUE(m.try_start_recording("a"));
  // Requests the sound and then mutes, both before it returns, which is why the count and the
  // host's mute can be read right away.
  m.start_feedback_now();
  EXPECT_EQ(rig.sounds.load(), 1);
  ASSERT_NE(rig.host, nullptr);
  EXPECT_TRUE(rig.host->output_muted());
  EXPECT_TRUE(m.output_muted());
  m.remove_mute();
  EXPECT_FALSE(rig.host->output_muted());
  m.remove_mute();  // a second unmute does nothing
  EXPECT_FALSE(m.output_muted());

  // The delayed variant has also muted by the time it returns, so no wait is needed here.
  m.start_feedback_delayed();
  EXPECT_TRUE(rig.host->output_muted());
  ASSERT_TRUE(m.stop_recording("a"));  // on demand: the stream closes and unmutes
  EXPECT_FALSE(rig.host->output_muted());
  EXPECT_FALSE(m.output_muted());
}

}  // namespace
}  // namespace vellumio::managers
