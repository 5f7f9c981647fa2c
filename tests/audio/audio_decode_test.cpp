/*
 * Encodes known signals into temporary media files, decodes them to 16 kHz mono float samples and
 * compares the result with what went in. Lossless inputs are compared sample by sample, lossy ones
 * by length and loudness. The remaining tests damage a file, exceed the length limit or pass
 * unusable input, and check what is kept or which message comes back.
 */
#include "audio/audio_decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "support/media_maker.h"
#include "support/temp_dir.h"

namespace vellumio::audio {
namespace {

namespace fs = std::filesystem;
using audio::testing::make_media;
using audio::testing::MediaSpec;
using vellumio::testing::read_file;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// Values a 16-bit encoder keeps exactly.
std::vector<float> pcm_exact_ramp(size_t n) {
  std::vector<float> v(n);
  // Each value is a whole number from -1000 to 999 over 32768, which both a 16-bit sample and a
  // float hold exactly. The cast to int comes first because the subtraction would wrap in size_t.
  for (size_t i = 0; i < n; ++i) v[i] = float(int(i % 2000) - 1000) / 32768.0f;
  return v;
}

// Samples are interleaved and all channels carry the same value, so averaging them to mono keeps
// the 0.4 amplitude.
std::vector<float> sine(int rate, int channels, double seconds, double hz = 440) {
  const size_t frames = size_t(rate * seconds);
  std::vector<float> v(frames * size_t(channels));
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      v[i * size_t(channels) + size_t(c)] =
          0.4f * float(std::sin(2 * std::numbers::pi * hz * double(i) / rate));
  return v;
}

double rms(const std::vector<float>& v) {
  double s = 0;
  for (float x : v) s += double(x) * x;
  // An empty input returns 0 instead of dividing by zero.
  return v.empty() ? 0 : std::sqrt(s / double(v.size()));
}

TEST(DecodeAudio, StereoAt48kIsTheChannelMeanAtAThird) {
  TempDir dir;
  std::vector<float> in;
  for (int i = 0; i < 48000; ++i) {
    in.push_back(0.4f);
    in.push_back(0.2f);
  }
  make_media(dir / "s.wav", {"pcm_s16le", 48000, 2}, in);
  auto out = decode_audio_to_pcm(dir / "s.wav");
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_NEAR(double(out->size()), 16000.0, 2.0);
  // The mean of 0.4 and 0.2. The tolerance leaves room for 16-bit rounding, whose step is about
  // 0.00003.
  for (float x : *out) ASSERT_NEAR(x, 0.3f, 1e-4);
}

TEST(DecodeAudio, SixteenKilohertzMonoPassesUnchanged) {
  TempDir dir;
  const auto in = pcm_exact_ramp(20000);
  make_media(dir / "m.wav", {"pcm_s16le", 16000, 1}, in);
  auto out = decode_audio_to_pcm(dir / "m.wav");
  ASSERT_TRUE(out) << out.error().message();
  // Exact equality holds only if input already at the target rate and channel count is neither
  // filtered nor rescaled.
  EXPECT_EQ(*out, in);
}

// Compressed formats and containers, with and without a video stream ahead of the audio.
TEST(DecodeAudio, ContainersTable) {
  struct Case {
    const char* file;
    MediaSpec spec;
  };
  const Case cases[] = {
      {"a.mp3", {"libmp3lame", 44100, 2, false}},
      {"a.m4a", {"aac", 48000, 1, false}},
      {"v.mp4", {"aac", 48000, 2, true}},
      {"v.mkv", {"flac", 22050, 1, true}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const double seconds = 2.0;
    make_media(dir / c.file, c.spec, sine(c.spec.sample_rate, c.spec.channels, seconds));
    auto out = decode_audio_to_pcm(dir / c.file);
    ASSERT_TRUE(out) << c.file << ": " << out.error().message();
    // Encoder delay and padding add a few thousand samples at most.
    EXPECT_NEAR(double(out->size()), 32000.0, 3000.0) << c.file;
    // Keeps 0.25 s to 1.75 s, away from the silence and ramps that encoders leave at the ends.
    std::vector<float> middle(out->begin() + 4000, out->begin() + 28000);
    // A sine's RMS is its amplitude over the square root of 2, here about 0.283. A wrong gain or a
    // summed downmix would miss it.
    EXPECT_NEAR(rms(middle), 0.4 / std::sqrt(2.0), 0.03) << c.file;
  }
}

// A FLAC frame inside Matroska with its sync code destroyed: the decoder refuses that packet
// and the rest of the file is still decoded.
TEST(DecodeAudio, CorruptedPacketIsSkipped) {
  TempDir dir;
  const auto in = pcm_exact_ramp(16000 * 3);
  make_media(dir / "c.mkv", {"flac", 16000, 1, false}, in);
  auto clean = decode_audio_to_pcm(dir / "c.mkv");
  ASSERT_TRUE(clean);
  // The encoder pads its last block with silence.
  ASSERT_GE(clean->size(), in.size());
  ASSERT_EQ(std::vector<float>(clean->begin(), clean->begin() + long(in.size())), in);

  std::string bytes = read_file(dir / "c.mkv");
  // A FLAC frame starts with 0xFF and then 0xF8 or 0xF9; the mask ignores the last bit, which
  // marks the blocking strategy.
  std::vector<size_t> syncs;
  for (size_t i = 0; i + 1 < bytes.size(); ++i)
    if (uint8_t(bytes[i]) == 0xFF && (uint8_t(bytes[i + 1]) & 0xFE) == 0xF8) syncs.push_back(i);
  ASSERT_GT(syncs.size(), 4u);
  // The middle match leaves intact frames on both sides, so the test can see decoding resume.
  const size_t at = syncs[syncs.size() / 2];
  // Overwriting in place keeps the byte count, so the sizes stored in the Matroska container still
  // fit.
  bytes[at] = 0;
  bytes[at + 1] = 0;
  write_file(dir / "c.mkv", bytes);

  auto out = decode_audio_to_pcm(dir / "c.mkv");
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_LT(out->size(), clean->size());
  // Some audio must be missing, but fewer than 8192 samples of it.
  EXPECT_GT(out->size(), clean->size() - 8192);
  // The end of the file is still there.
  EXPECT_EQ(std::vector<float>(out->end() - 1000, out->end()),
            std::vector<float>(clean->end() - 1000, clean->end()));
}

TEST(DecodeAudio, LimitFailsWithoutAPartialResult) {
  TempDir dir;
  make_media(dir / "long.wav", {"pcm_s16le", 16000, 1}, std::vector<float>(16000 * 4, 0.1f));
  // 0.001 hours = 3.6 s at 16000 Hz.
  auto out = decode_audio_to_pcm(dir / "long.wav", 57600);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(),
            "media longer than 0.001 hours — split the file and import shorter parts");
  // The limit is inclusive: the file holds exactly 4 * 16000 = 64000 samples and decodes.
  EXPECT_TRUE(decode_audio_to_pcm(dir / "long.wav", 64000));
  // 172800000 / 16000 / 3600 = 3 hours.
  EXPECT_EQ(kMaxDecodedSamples, 172'800'000u);
}

TEST(DecodeAudio, ErrorsTable) {
  TempDir dir;
  make_media(dir / "video.mkv", {"", 0, 0, true}, {});
  write_file(dir / "notes.txt", "just some words, not media at all\n");
  struct Case {
    fs::path path;
    std::string error;
  };
  // Three different failures: the path can't be opened, the content is not recognised as media,
  // and the media opens but has no audio.
  const Case cases[] = {
      {dir / "missing.wav", "No such file or directory"},
      {dir / "notes.txt", "Invalid data found when processing input"},
      {dir / "video.mkv", "no audio track found"},
  };
  for (const auto& c : cases) {
    auto out = decode_audio_to_pcm(c.path);
    ASSERT_FALSE(out) << c.path;
    // The whole message is compared, so adding a path or prefix to it would fail here.
    EXPECT_EQ(out.error().message(), c.error);
  }
}

}  // namespace
}  // namespace vellumio::audio
