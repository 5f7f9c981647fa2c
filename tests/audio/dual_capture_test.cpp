#include "audio/dual_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "audio/adaptive_agc.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/wav.h"

namespace vellumio::audio {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::read_file;
using vellumio::testing::TempDir;

void write_stem(const fs::path& p, const std::vector<float>& v, uint32_t rate = 48000) {
  auto w = wav::WavWriter::create(p);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->begin(wav::stem_spec(rate), wav::WavHeader::kExtensible));
  ASSERT_TRUE(w->write_f32(v));
  ASSERT_TRUE(w->finish());
}

// The mixed file's left channel as floats; both channels must be equal.
std::vector<float> mixed_left(const fs::path& p, uint32_t* rate = nullptr) {
  auto r = wav::read_wav_f32(p);
  EXPECT_TRUE(r);
  EXPECT_EQ(r->spec, wav::pcm16_stereo_spec(r->spec.sample_rate));
  if (rate) *rate = r->spec.sample_rate;
  std::vector<float> left;
  for (size_t i = 0; i + 1 < r->samples.size(); i += 2) {
    EXPECT_EQ(r->samples[i], r->samples[i + 1]);
    left.push_back(r->samples[i]);
  }
  return left;
}

TEST(StaticLevel, GainTable) {
  struct Case {
    const char* name;
    std::vector<float> samples;
    float gain;
  };
  // Blocks of ±0.003 are inactive on their own; one 0.5 spike per block makes each active.
  std::vector<float> spiky(48000);
  for (size_t i = 0; i < spiky.size(); ++i) spiky[i] = i % 2 ? 0.003f : -0.003f;
  for (size_t i = 0; i < spiky.size(); i += 960) spiky[i] = 0.5f;  // every block peaks at 0.5
  const std::vector<Case> cases = {
      {"all blocks under 0.005", std::vector<float>(48000, 0.004f), 1.0f},
      {"empty", {}, 1.0f},
      // 0.06 / 0.006 = 10, capped at 8 (+18 dB).
      {"quiet active part", std::vector<float>(48000, 0.006f), 8.0f},
      {"peak cap", spiky, 0.98f / 0.5f},
      {"loud → attenuated", std::vector<float>(48000, 0.12f), 0.5f},
  };
  for (const auto& c : cases) EXPECT_NEAR(static_level_gain(c.samples), c.gain, 1e-4) << c.name;
}

TEST(MixDualCapture, SkewAndLevels) {
  TempDir dir;
  // Microphone 0.1 for 9600 samples; system 0.06 (its gain is then 1.0) for 4800 samples.
  write_stem(dir / "mic.wav", std::vector<float>(9600, 0.1f));
  write_stem(dir / "sys.wav", std::vector<float>(4800, 0.06f));
  struct Case {
    uint64_t pad, drop;
    size_t length;
    size_t sys_from, sys_to;  // where the system content lands
  };
  // Pads of whole 20 ms blocks keep the levelling gain at 1.0.
  const Case cases[] = {{0, 0, 9600, 0, 4800},
                        {4800, 0, 9600, 4800, 9600},
                        {9600, 0, 14400, 9600, 14400},
                        {0, 1000, 9600, 0, 3800},
                        {0, 99999, 9600, 0, 0}};
  for (const auto& c : cases) {
    fs::copy_file(dir / "sys.wav", dir / "t.wav", fs::copy_options::overwrite_existing);
    log::CaptureSink logs;
    mix_dual_capture_stems(dir / "mic.wav", dir / "t.wav", c.pad, c.drop);
    uint32_t rate = 0;
    const auto out = mixed_left(dir / "t.wav", &rate);
    EXPECT_EQ(rate, 48000u);
    ASSERT_EQ(out.size(), c.length) << c.pad << "/" << c.drop;
    for (size_t i = 0; i < out.size(); ++i) {
      const float mic = i < 9600 ? 0.1f : 0.0f;
      const float sys = i >= c.sys_from && i < c.sys_to ? 0.06f : 0.0f;
      ASSERT_NEAR(out[i], mic + sys, 2.0 / 32767) << i;
    }
    EXPECT_TRUE(logs.contains(log::Level::info,
                              fmt::format("AEC+AGC mix complete — {} samples", c.length)));
    if (c.pad) EXPECT_TRUE(logs.contains(fmt::format("padded {} leading system samples", c.pad)));
  }
}

TEST(MixDualCapture, ClipsTheSumTo098) {
  TempDir dir;
  // The system block is levelled to about ±0.074; added to ±0.97 it passes 0.98.
  write_stem(dir / "t.wav", {0.1f, -0.1f, 0.0f});
  write_stem(dir / "mic.wav", {0.97f, -0.97f, 0.5f});
  mix_dual_capture_stems(dir / "mic.wav", dir / "t.wav", 0, 0);
  auto raw = read_file(dir / "t.wav");
  int16_t l0, l1;
  // The mixed file's 80-byte header leaves room for RF64 sizes.
  std::memcpy(&l0, raw.data() + 80, 2);
  std::memcpy(&l1, raw.data() + 84, 2);
  EXPECT_EQ(l0, 32111);
  EXPECT_EQ(l1, -32111);
}

TEST(MixDualCapture, NothingToMixAndRefusals) {
  TempDir dir;
  write_stem(dir / "empty.wav", {});
  write_stem(dir / "mic.wav", {0.2f, 0.2f});
  write_stem(dir / "sys.wav", {0.1f});
  write_stem(dir / "sys44.wav", {0.1f}, 44100);
  const std::string sys_bytes = read_file(dir / "sys.wav");
  const std::string sys44_bytes = read_file(dir / "sys44.wav");
  {
    log::CaptureSink logs;
    mix_dual_capture_stems(dir / "empty.wav", dir / "sys.wav", 0, 0);
    EXPECT_TRUE(logs.contains(log::Level::info, "Microphone WAV is empty; nothing to mix"));
    EXPECT_EQ(read_file(dir / "sys.wav"), sys_bytes);
  }
  {
    log::CaptureSink logs;
    mix_dual_capture_stems(dir / "mic.wav", dir / "sys44.wav", 0, 0);
    EXPECT_TRUE(logs.contains(
        log::Level::warn,
        fmt::format(
            "Failed to mix microphone audio into system audio: sample rates differ (mic "
            "48000Hz, system 44100Hz). The system audio file is unchanged; mic audio is in '{}'.",
            (dir / "mic.wav").string())));
    EXPECT_EQ(read_file(dir / "sys44.wav"), sys44_bytes);
  }
  {
    // An empty system stem: no statistics line, the mix is the microphone alone.
    write_stem(dir / "t.wav", {});
    log::CaptureSink logs;
    mix_dual_capture_stems(dir / "mic.wav", dir / "t.wav", 0, 0);
    EXPECT_FALSE(logs.contains("Stem levels"));
    auto out = mixed_left(dir / "t.wav");
    ASSERT_EQ(out.size(), 2u);
    EXPECT_NEAR(out[0], 0.2f, 1e-4);
  }
  {
    log::CaptureSink logs;
    mix_dual_capture_stems(dir / "missing.wav", dir / "sys.wav", 0, 0);
    EXPECT_TRUE(logs.contains(
        log::Level::warn, "Failed to mix microphone audio into system audio: Failed to open WAV"));
  }
}

TEST(MixDualCapture, HandOffMixesIntoTheCopy) {
  TempDir dir;
  write_stem(dir / "s1-mic.wav", {0.2f, 0.2f});
  write_stem(dir / "s1.wav", {0.06f, 0.06f});
  const std::string sys = read_file(dir / "s1.wav");
  EXPECT_EQ(mix_into_mixed_copy(dir / "s1-mic.wav", dir / "s1.wav", 0, 0), dir / "s1-mixed.wav");
  EXPECT_EQ(read_file(dir / "s1.wav"), sys);
  EXPECT_EQ(mixed_left(dir / "s1-mixed.wav").size(), 2u);
  // The same bytes as mixing into a copy of the stem.
  fs::copy_file(dir / "s1.wav", dir / "copy.wav");
  mix_dual_capture_stems(dir / "s1-mic.wav", dir / "copy.wav", 0, 0);
  EXPECT_EQ(read_file(dir / "s1-mixed.wav"), read_file(dir / "copy.wav"));
  // A folder in the mixed file's place: the copy fails and the stem itself is mixed.
  fs::remove(dir / "s1-mixed.wav");
  fs::create_directory(dir / "s1-mixed.wav");
  log::CaptureSink logs;
  EXPECT_EQ(mix_into_mixed_copy(dir / "s1-mic.wav", dir / "s1.wav", 0, 0), dir / "s1.wav");
  EXPECT_TRUE(logs.contains(log::Level::warn, "Failed to copy system audio to mixed file: "));
  EXPECT_EQ(mixed_left(dir / "s1.wav").size(), 2u);
}

// Whatever keeps the mix from being written, the mixed file ends as a byte copy of the system
// stem, which stays as it was, with the reason told.
TEST(MixDualCapture, HandOffWithNothingMixedLeavesACopyOfTheSystemStem) {
  struct Case {
    const char* name;
    std::vector<float> mic;
    uint32_t mic_rate;
    const char* log_text;
  };
  const Case cases[] = {
      {"empty microphone", {}, 48000, "Microphone WAV is empty; nothing to mix"},
      {"rates differ",
       {0.2f, 0.2f},
       44100,
       "Failed to mix microphone audio into system audio: sample rates differ (mic 44100Hz, "
       "system 48000Hz)"},
      {"no microphone file",
       {},
       0,
       "Failed to mix microphone audio into system audio: Failed to open WAV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.mic_rate) write_stem(dir / "s1-mic.wav", c.mic, c.mic_rate);
    write_stem(dir / "s1.wav", {0.06f, -0.06f, 0.03f});
    // A mixed file left from before is replaced.
    write_stem(dir / "s1-mixed.wav", {0.5f});
    const std::string sys = read_file(dir / "s1.wav");
    log::CaptureSink logs;
    EXPECT_EQ(mix_into_mixed_copy(dir / "s1-mic.wav", dir / "s1.wav", 0, 0), dir / "s1-mixed.wav");
    EXPECT_TRUE(logs.contains(c.log_text));
    EXPECT_EQ(read_file(dir / "s1.wav"), sys);
    EXPECT_EQ(read_file(dir / "s1-mixed.wav"), sys);
    EXPECT_FALSE(fs::exists(dir / ".s1-mixed.wav.mixing"));
  }
}

TEST(MixDualCapture, AMuxThatCannotRunSaysWhatTheVideoHolds) {
  log::CaptureSink logs;
  mux_or_keep_video("/m/s1.mp4", "/m/s1-mixed.wav");
  EXPECT_TRUE(logs.contains(log::Level::warn,
                            "Failed to mux audio into MP4: the video '/m/s1.mp4' does not exist. "
                            "The video file holds no audio; mixed audio is in "
                            "'/m/s1-mixed.wav'."));
}

// The mix is streamed from the files; it must write exactly what mixing the whole stems gives.
TEST(MixDualCapture, StreamedMixWritesWhatTheWholeStemMixGives) {
  std::mt19937 rng(5);
  std::normal_distribution<float> g(0.0f, 0.2f);
  auto signal = [&](size_t n) {
    std::vector<float> v(n);
    for (float& x : v) x = g(rng);
    return v;
  };
  // Longer than one read block, so that blocks, pads and cuts fall across each other.
  const auto mic = signal(150'001);
  const auto sys = signal(140'003);
  struct Case {
    uint64_t pad, drop;
  };
  const Case cases[] = {{0, 0}, {70'000, 0}, {1, 0}, {0, 65'537}, {0, 200'000}, {300'000, 0}};
  for (const auto& c : cases) {
    TempDir dir;
    write_stem(dir / "mic.wav", mic);
    write_stem(dir / "t.wav", sys);
    std::vector<float> shifted(c.pad, 0.0f);
    const size_t cut = std::min<size_t>(c.drop, sys.size());
    shifted.insert(shifted.end(), sys.begin() + long(cut), sys.end());
    const float gain = static_level_gain(shifted);
    std::vector<float> expected(std::max(shifted.size(), mic.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
      const float a = i < mic.size() ? mic[i] : 0.0f;
      const float b = i < shifted.size() ? shifted[i] * gain : 0.0f;
      const float x = std::clamp(std::clamp(a + b, -0.98f, 0.98f), -1.0f, 1.0f) * 32767.0f;
      expected[i] = float(int16_t(std::clamp(x, -32768.0f, 32767.0f))) / 32768.0f;
    }
    mix_dual_capture_stems(dir / "mic.wav", dir / "t.wav", c.pad, c.drop);
    EXPECT_EQ(mixed_left(dir / "t.wav"), expected) << c.pad << "/" << c.drop;
    EXPECT_FALSE(fs::exists(dir / ".t.wav.mixing"));
  }
}

}  // namespace
}  // namespace vellumio::audio
