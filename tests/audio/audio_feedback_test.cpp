#include "audio/audio_feedback/audio_feedback.h"

#include <gtest/gtest.h>

#include <cmath>

#include "audio/audio_feedback/feedback_sound_path.h"
#include "audio/wav_fixture.h"
#include "platform/audio_host/audio_host_fake.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/wav.h"

namespace vellumio::audio::audio_feedback {
namespace {

namespace fs = std::filesystem;
using namespace vellumio::audio::testing;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// Two outputs at 8000 Hz stereo and a 0.1 s sound at 16000 Hz mono.
struct FakeOutputs {
  TempDir dir;
  std::unique_ptr<platform::FakeAudioHost> host;
  fs::path sound;
  FakeOutputs() {
    const std::string out =
        riff({chunk({"fmt ", fmt_body(1, 2, 8000, 16, false)}), chunk({"data", "abcd"})});
    write_file(dir / "output" / "01-Speakers.wav", out);
    write_file(dir / "output" / "02-Headphones.wav", out);
    std::vector<float> tone(1600);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * float(std::sin(double(i) * 0.3));
    sound = dir / "tone.wav";
    write_file(sound, riff({chunk({"fmt ", fmt_body(3, 1, 16000, 32, false)}),
                            chunk({"data", floats(tone)})}));
    host = std::move(*platform::FakeAudioHost::open(dir.path()));
  }
  std::vector<float> played(const std::string& device) {
    auto r = wav::read_wav_f32(dir / "played" / (device + ".wav"));
    return r ? r->samples : std::vector<float>{};
  }
};

double peak(const std::vector<float>& v) {
  double p = 0;
  for (float x : v) p = std::max(p, double(std::abs(x)));
  return p;
}

TEST(FeedbackSound, DeviceChoiceTable) {
  struct Case {
    std::optional<std::string> selected;
    std::string device;
    bool warns;
  };
  const Case cases[] = {{std::nullopt, "Speakers", false},
                        {"Default", "Speakers", false},
                        {"Headphones", "Headphones", false},
                        {"Gone USB", "Speakers", true}};
  for (const auto& c : cases) {
    FakeOutputs s;
    log::CaptureSink logs;
    // The blocking form returns only once the last sample was handed over: the played file
    // then already holds the whole sound (0.1 s at 8000 Hz, two channels).
    play_feedback_sound_blocking(*s.host, {c.selected, 1.0f}, s.sound);
    const auto played = s.played(c.device);
    EXPECT_GE(played.size(), 1600u) << c.device;
    EXPECT_NEAR(peak(played), 0.5, 0.05);
    EXPECT_EQ(logs.contains(log::Level::warn, "Device 'Gone USB' not found, using default device"),
              c.warns);
    EXPECT_FALSE(logs.contains(log::Level::error, "Failed to play sound"));
  }
}

TEST(FeedbackSound, VolumeZeroPlaysSilenceToTheEnd) {
  FakeOutputs s;
  ASSERT_TRUE(play_feedback_sound(*s.host, {std::nullopt, 0.0f}, s.sound));
  const auto played = s.played("Speakers");
  EXPECT_GE(played.size(), 1600u);
  EXPECT_EQ(peak(played), 0.0);
}

TEST(FeedbackSound, FailuresAreLoggedAndTheCallerGoesOn) {
  FakeOutputs s;
  write_file(s.dir / "notes.wav", "this is not audio at all, only words\n");
  struct Case {
    fs::path file;
    std::string error;
  };
  const Case cases[] = {{s.dir / "notes.wav", "Invalid data found when processing input"},
                        {s.dir / "missing.wav", "No such file or directory"}};
  for (const auto& c : cases) {
    log::CaptureSink logs;
    play_feedback_sound_blocking(*s.host, {}, c.file);
    EXPECT_TRUE(logs.contains(
        log::Level::error, fmt::format("Failed to play sound '{}': {}", c.file.string(), c.error)));
  }
  TempDir empty;
  auto none = platform::FakeAudioHost::open(empty.path());
  EXPECT_EQ(play_feedback_sound(**none, {}, s.sound).error().message(), "No default output device");
}

TEST(FeedbackSoundPath, ThemesAndKinds) {
  using audio::audio_feedback::SoundKind;
  using settings::SoundTheme;
  const fs::path res = "/opt/vellumio", data = "/home/u/.local/share/com.vellumio.desktop";
  EXPECT_EQ(audio::audio_feedback::feedback_sound_path(res, data, SoundTheme::kMarimba,
                                                       SoundKind::kStart),
            res / "resources/marimba_start.wav");
  EXPECT_EQ(
      audio::audio_feedback::feedback_sound_path(res, data, SoundTheme::kPop, SoundKind::kStop),
      res / "resources/pop_stop.wav");
  EXPECT_EQ(
      audio::audio_feedback::feedback_sound_path(res, data, SoundTheme::kCustom, SoundKind::kStop),
      data / "custom_stop.wav");
  EXPECT_EQ(audio::audio_feedback::feedback_sound_path(std::nullopt, data, SoundTheme::kPop,
                                                       SoundKind::kStart),
            std::nullopt);
  EXPECT_EQ(audio::audio_feedback::feedback_sound_path(res, std::nullopt, SoundTheme::kCustom,
                                                       SoundKind::kStart),
            std::nullopt);
}

#ifdef VELLUMIO_RESOURCE_DIR
// The built-in sounds made at build time play.
TEST(FeedbackSoundPath, BuiltInSoundsPlay) {
  FakeOutputs s;
  for (auto theme : {settings::SoundTheme::kMarimba, settings::SoundTheme::kPop})
    for (auto kind :
         {audio::audio_feedback::SoundKind::kStart, audio::audio_feedback::SoundKind::kStop}) {
      auto p = audio::audio_feedback::feedback_sound_path(fs::path(VELLUMIO_RESOURCE_DIR),
                                                          std::nullopt, theme, kind);
      ASSERT_TRUE(p);
      EXPECT_TRUE(play_feedback_sound(*s.host, {}, *p)) << p->string();
    }
}
#endif

}  // namespace
}  // namespace vellumio::audio::audio_feedback
