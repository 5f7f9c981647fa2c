// The mixed meeting audio muxed into a screen recording made by the program's own encoder: the
// file that replaces the recording holds its frames and the mixed audio, as long as the WAV,
// and a mux that cannot finish leaves the recording as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/dual_capture.h"
#include "audio/video_probe.h"
#include "audio/windows_screen_capture.h"
#include "support/temp_dir.h"
#include "util/log.h"
#include "util/wav.h"

namespace vellumio::audio {
namespace {

namespace fs = std::filesystem;
using platform::VideoCodec;
using testing::probe_video;
using vellumio::testing::TempDir;

struct NoControl : platform::CaptureControl {
  void halt() override {}
  void quit() override {}
};

// A screen recording of `frames` frames at 8 fps in `codec`, written by the program's encoder.
void record_screen(const fs::path& path, int frames, VideoCodec codec) {
  auto status = std::make_shared<ScreenCaptureStatus>();
  ScreenRecorder recorder(ScreenRecorderParams{path, 0.4f, 8, codec, status, {}});
  platform::SyntheticFrameSource source;
  NoControl control;
  const int64_t tick = platform::kVideoTicksPerSecond / 8;
  for (int i = 0; i < frames; ++i)
    recorder.handle_frame(source.next(320, 240, 1000 + i * tick), control);
  recorder.finalize_video();
  ASSERT_EQ(status->first_error(), std::nullopt);
}

// `seconds` of a tone as a WAV of `channels` at `rate`, in the encoding the mixer writes.
void write_mixed(const fs::path& path, double seconds, uint16_t channels, uint32_t rate) {
  auto writer = wav::WavWriter::create(path);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->begin(wav::WavSpec{channels, rate, 32, wav::SampleEncoding::kFloat},
                            wav::WavHeader::kPlain));
  const size_t frames = size_t(seconds * rate);
  std::vector<float> samples(frames * channels);
  for (size_t i = 0; i < frames; ++i)
    for (uint16_t c = 0; c < channels; ++c)
      samples[i * channels + c] = 0.3f * std::sin(2.0 * M_PI * 440.0 * double(i) / rate);
  ASSERT_TRUE(writer->write_f32(std::span<const float>(samples)));
  ASSERT_TRUE(writer->finish());
}

// ffprobe's duration of the file's first stream of `type` ("audio", "video"); -1 without one.
double stream_seconds(const fs::path& file, const char* type) {
  const std::string cmd = std::string("ffprobe -v error -select_streams ") + type[0] +
                          ":0 -show_entries stream=duration -of csv=p=0 '" + file.string() + "'";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[128];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out.empty() ? -1.0 : std::stod(out);
}

TEST(VideoMux, TheRecordingGetsTheMixedAudioAndKeepsItsFrames) {
  struct Case {
    VideoCodec codec;
    int frames;
    double audio_seconds;
    uint16_t channels;
    uint32_t rate;
  };
  const Case cases[] = {
      {VideoCodec::Hevc, 40, 5.0, 1, 48000},  // the picture shorter than the sound
      {VideoCodec::H264, 24, 3.0, 2, 48000},  // as long
      {VideoCodec::Hevc, 48, 2.5, 1, 16000},  // longer, at another rate
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path video = dir / "s1.mp4", mixed = dir / "s1-mixed.wav";
    record_screen(video, c.frames, c.codec);
    write_mixed(mixed, c.audio_seconds, c.channels, c.rate);
    const auto before = probe_video(video);
    ASSERT_EQ(before.audio_streams, 0);

    log::CaptureSink logs;
    ASSERT_TRUE(mux_mixed_audio_into_video(video, mixed)) << c.frames;
    const auto after = probe_video(video);
    EXPECT_EQ(after.codec, before.codec);
    EXPECT_EQ(after.video_streams, 1);
    EXPECT_EQ(after.audio_streams, 1);
    EXPECT_EQ(after.video_packets, c.frames);
    EXPECT_EQ(after.frame_times, before.frame_times);
    EXPECT_NEAR(stream_seconds(video, "audio"), c.audio_seconds, 0.1) << c.frames;
    EXPECT_TRUE(video_has_audio(video).value_or(false));
    EXPECT_FALSE(fs::exists(dir / "s1.remux.mp4"));
    EXPECT_TRUE(logs.contains(log::Level::info, "Muxed the mixed audio into '" + video.string() +
                                                    "': the video now holds the screen recording "
                                                    "and the meeting's mixed audio"));
  }
}

TEST(VideoMux, AMuxThatFailsLeavesTheRecordingAsItWas) {
  TempDir dir;
  const fs::path video = dir / "s1.mp4";
  record_screen(video, 8, VideoCodec::Hevc);
  const auto size = fs::file_size(video);
  struct Case {
    fs::path mixed;
    std::string content;  // empty: no file
    std::string error;
  };
  const Case cases[] = {
      {dir / "none.wav", "",
       "the mixed audio '" + (dir / "none.wav").string() + "' does not exist"},
      {dir / "junk.wav", "not a wav at all", "cannot"},
  };
  for (const auto& c : cases) {
    if (!c.content.empty()) vellumio::testing::write_file(c.mixed, c.content);
    auto r = mux_mixed_audio_into_video(video, c.mixed);
    ASSERT_FALSE(r) << c.mixed;
    EXPECT_NE(r.error().message().find(c.error), std::string::npos) << r.error().message();
    EXPECT_EQ(fs::file_size(video), size);
    EXPECT_FALSE(video_has_audio(video).value_or(true));
    EXPECT_FALSE(fs::exists(dir / "s1.remux.mp4"));
  }
  EXPECT_EQ(video_audio_text(video), "The video file holds no audio");
}

}  // namespace
}  // namespace vellumio::audio
