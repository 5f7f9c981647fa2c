#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "audio/video_probe.h"
#include "audio/windows_screen_capture.h"
#include "platform/video_encoder/video_encoder_fake.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::audio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::FakeVideoEncoders;
using platform::FakeVideoEncoderScript;
using platform::ScreenFrame;
using platform::VideoCodec;
using testing::probe_video;
using vellumio::testing::TempDir;

constexpr int64_t kTicksPerFrame = platform::kVideoTicksPerSecond / 8;  // 8 fps
constexpr int64_t kFirstCapture = 123'456'789;

// The session side as the recorder sees it: counts halts and quits, in order.
struct FakeControl : platform::CaptureControl {
  std::vector<std::string> calls;
  void halt() override { calls.push_back("halt"); }
  void quit() override { calls.push_back("quit"); }
  bool stopped() const { return calls.size() >= 2 && calls[0] == "halt" && calls[1] == "quit"; }
};

// A frame of one colour with a few marked pixels, owned by the test.
struct Picture {
  uint32_t width, height;
  std::vector<uint8_t> bgra;
  Picture(uint32_t w, uint32_t h, uint8_t b, uint8_t g, uint8_t r)
      : width(w), height(h), bgra(size_t(w) * h * 4) {
    for (size_t i = 0; i < bgra.size(); i += 4) {
      bgra[i] = b;
      bgra[i + 1] = g;
      bgra[i + 2] = r;
      bgra[i + 3] = 255;
    }
  }
  void set(uint32_t x, uint32_t y, uint8_t b, uint8_t g, uint8_t r) {
    uint8_t* p = &bgra[(size_t(y) * width + x) * 4];
    p[0] = b, p[1] = g, p[2] = r;
  }
  ScreenFrame frame(int64_t capture_time) const {
    return ScreenFrame{bgra, width, height, size_t(width) * 4, capture_time};
  }
};

// The pixel (blue, green, red) of a packed BGRA frame.
std::array<uint8_t, 3> pixel(const platform::FakeEncodedFrame& f, uint32_t x, uint32_t y) {
  const uint8_t* p = &f.pixels[(size_t(y) * f.width + x) * 4];
  return {p[0], p[1], p[2]};
}
constexpr std::array<uint8_t, 3> kBlack{0, 0, 0};

FakeVideoEncoderScript refusing_trailer() {
  FakeVideoEncoderScript s;
  s.finish_error = "trailer refused";
  return s;
}

struct Recording {
  TempDir dir;
  fs::path path = dir / "session.mp4";
  std::shared_ptr<ScreenCaptureStatus> status = std::make_shared<ScreenCaptureStatus>();
  FakeControl control;
  std::unique_ptr<ScreenRecorder> recorder;

  explicit Recording(platform::VideoEncoderFactory factory, float scale = 0.4f, uint32_t fps = 8,
                     VideoCodec codec = VideoCodec::Hevc) {
    recorder = std::make_unique<ScreenRecorder>(
        ScreenRecorderParams{path, scale, fps, codec, status, std::move(factory)});
  }
  // `n` synthetic frames of one size at 8 fps capture times.
  void feed(platform::SyntheticFrameSource& src, uint32_t w, uint32_t h, int n, int first = 0) {
    for (int i = first; i < first + n; ++i) {
      recorder->handle_frame(src.next(w, h, kFirstCapture + i * kTicksPerFrame), control);
    }
  }
};

TEST(ScreenRecorder, BitRateFollowsTheFormulaWithinFloorAndCeiling) {
  struct Case {
    uint32_t w, h;
    float scale;
    uint32_t fps;
    VideoCodec codec;
    uint32_t want;
  };
  const Case cases[] = {
      {1920, 1080, 0.4f, 8, VideoCodec::Hevc, 1'061'683},     // 0.4f widens to 0.40000000596
      {1280, 720, 0.4f, 8, VideoCodec::Hevc, 500'000},        // below the floor
      {3840, 2160, 0.75f, 20, VideoCodec::Hevc, 20'000'000},  // above the ceiling
      {1920, 1080, 0.5f, 12, VideoCodec::H264, 3'732'480},    // k = 0.6
      {1280, 720, 2.0f, 8, VideoCodec::Hevc, 2'949'120},      // scale held at 1.0
      {3840, 2160, 0.01f, 20, VideoCodec::Hevc, 663'552},     // scale raised to 0.1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(screen_video_bit_rate(c.w, c.h, c.scale, c.fps, c.codec), c.want)
        << c.w << "x" << c.h << " scale " << c.scale;
  }
}

TEST(ScreenRecorder, EncodedSidesAreEvenAndAtLeastTwo) {
  const std::pair<uint32_t, uint32_t> cases[] = {{1, 2},       {2, 2},     {3, 2},       {4, 4},
                                                 {1365, 1364}, {767, 766}, {1080, 1080}, {0, 2}};
  for (auto [in, want] : cases) EXPECT_EQ(even_video_dimension(in), want) << in;
}

// The program's encoder end to end: a 1080p recording at preset low is an HEVC file of that
// size, with one frame per delivered frame on the capture timeline and no audio.
TEST(ScreenRecorder, RecordsHevcMp4AtTheFirstFramesGeometry) {
  log::CaptureSink logs;
  Recording rec({});
  platform::SyntheticFrameSource src;
  rec.feed(src, 1920, 1080, 6);
  EXPECT_EQ(rec.recorder->state(), ScreenRecorder::State::Encoding);
  rec.recorder->finalize_video();

  EXPECT_EQ(rec.status->first_error(), std::nullopt);
  EXPECT_EQ(rec.status->frames_encoded.load(), 6u);
  EXPECT_TRUE(rec.status->first_frame_at.get());
  EXPECT_EQ(rec.status->video_width.load(), 1920u);
  EXPECT_EQ(rec.status->video_height.load(), 1080u);
  EXPECT_TRUE(rec.control.calls.empty());
  EXPECT_TRUE(logs.contains(
      log::Level::info,
      "[windows-screen-capture] encoding 1920x1080 @8fps Hevc 1061kbps (scale 0.40 applied to "
      "bitrate, not geometry) -> " +
          rec.path.string()));

  const auto probe = probe_video(rec.path);
  EXPECT_EQ(probe.codec, "hevc");
  EXPECT_EQ(probe.width, 1920);
  EXPECT_EQ(probe.height, 1080);
  EXPECT_EQ(probe.video_streams, 1);
  EXPECT_EQ(probe.audio_streams, 0);
  EXPECT_EQ(probe.audio_packets, 0);
  ASSERT_EQ(probe.video_packets, 6);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(probe.frame_times[i], i * 0.125, 1e-3) << i;
}

TEST(ScreenRecorder, H264WhenAsked) {
  Recording rec({}, 0.5f, 12, VideoCodec::H264);
  platform::SyntheticFrameSource src;
  rec.feed(src, 640, 360, 3);
  rec.recorder->finalize_video();
  EXPECT_EQ(rec.status->first_error(), std::nullopt);
  const auto probe = probe_video(rec.path);
  EXPECT_EQ(probe.codec, "h264");
  EXPECT_EQ(probe.video_packets, 3);
}

// An odd display size: the file is one column and one row smaller and every frame goes through
// the canvas.
TEST(ScreenRecorder, OddDisplayIsCutToEvenGeometry) {
  Recording rec({});
  platform::SyntheticFrameSource src;
  rec.feed(src, 1365, 767, 3);
  rec.recorder->finalize_video();
  EXPECT_EQ(rec.status->first_error(), std::nullopt);
  EXPECT_EQ(rec.recorder->canvas_frames(), 3u);
  EXPECT_EQ(rec.status->video_width.load(), 1364u);
  EXPECT_EQ(rec.status->video_height.load(), 766u);
  const auto probe = probe_video(rec.path);
  EXPECT_EQ(probe.width, 1364);
  EXPECT_EQ(probe.height, 766);
  EXPECT_EQ(probe.video_packets, 3);
}

// What reaches the encoder, pixel for pixel: the canvas cuts at the right and bottom and
// borders with black there; frames of the encoded size pass unchanged.
TEST(ScreenRecorder, CanvasCutsAndBordersWithBlackWithoutScaling) {
  FakeVideoEncoders encoders;
  Recording rec(encoders.factory());
  Picture odd(5, 3, 10, 20, 30);  // encoded 4 × 2
  odd.set(4, 0, 200, 200, 200);   // the cut column
  odd.set(0, 2, 200, 200, 200);   // the cut row
  odd.set(3, 1, 1, 2, 3);
  Picture larger(7, 6, 40, 50, 60);
  Picture smaller(1, 1, 70, 80, 90);
  Picture exact(4, 2, 5, 6, 7);
  rec.recorder->handle_frame(odd.frame(kFirstCapture), rec.control);
  rec.recorder->handle_frame(larger.frame(kFirstCapture + 100), rec.control);
  rec.recorder->handle_frame(smaller.frame(kFirstCapture + 250), rec.control);
  rec.recorder->handle_frame(exact.frame(kFirstCapture + 400), rec.control);
  rec.recorder->finalize_video();

  ASSERT_EQ(encoders.opened().size(), 1u);
  EXPECT_EQ(encoders.opened()[0].width, 4u);
  EXPECT_EQ(encoders.opened()[0].height, 2u);
  const auto frames = encoders.frames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(rec.recorder->canvas_frames(), 3u);
  for (const auto& f : frames) {
    EXPECT_EQ(f.width, 4u);
    EXPECT_EQ(f.height, 2u);
  }
  std::vector<int64_t> stamps;
  for (const auto& f : frames) stamps.push_back(f.timestamp);
  EXPECT_EQ(stamps, (std::vector<int64_t>{0, 100, 250, 400}));

  for (uint32_t y = 0; y < 2; ++y) {
    for (uint32_t x = 0; x < 4; ++x) {
      const auto want =
          (x == 3 && y == 1) ? std::array<uint8_t, 3>{1, 2, 3} : std::array<uint8_t, 3>{10, 20, 30};
      EXPECT_EQ(pixel(frames[0], x, y), want) << "odd " << x << "," << y;
      EXPECT_EQ(pixel(frames[1], x, y), (std::array<uint8_t, 3>{40, 50, 60})) << "larger";
      const auto border = (x == 0 && y == 0) ? std::array<uint8_t, 3>{70, 80, 90} : kBlack;
      EXPECT_EQ(pixel(frames[2], x, y), border) << "smaller " << x << "," << y;
      EXPECT_EQ(pixel(frames[3], x, y), (std::array<uint8_t, 3>{5, 6, 7})) << "exact";
    }
  }
  EXPECT_EQ(frames[2].pixels[7], 255) << "the canvas is opaque";
}

TEST(ScreenRecorder, TinyTexturesAreEncodedAtTwoPixels) {
  const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}};
  for (auto [w, h] : sizes) {
    FakeVideoEncoders encoders;
    Recording rec(encoders.factory());
    Picture p(w, h, 9, 9, 9);
    rec.recorder->handle_frame(p.frame(kFirstCapture), rec.control);
    rec.recorder->finalize_video();
    ASSERT_EQ(encoders.opened().size(), 1u);
    EXPECT_EQ(encoders.opened()[0].width, 2u) << w << "x" << h;
    EXPECT_EQ(encoders.opened()[0].height, 2u) << w << "x" << h;
    EXPECT_EQ(rec.recorder->canvas_frames(), (w == 2 && h == 2) ? 0u : 1u);
  }
}

// A stop before the first frame, whether or not a frame arrives after it: no encoder, no file,
// nothing counted.
TEST(ScreenRecorder, StopBeforeTheFirstFrameLeavesNoFile) {
  for (bool frame_after_stop : {false, true}) {
    FakeVideoEncoders encoders;
    Recording rec(encoders.factory());
    rec.status->stop_requested = true;
    if (frame_after_stop) {
      Picture p(8, 8, 1, 1, 1);
      rec.recorder->handle_frame(p.frame(kFirstCapture), rec.control);
      EXPECT_TRUE(rec.control.stopped());
    }
    rec.recorder->finalize_video();
    EXPECT_EQ(rec.recorder->state(), ScreenRecorder::State::Finished);
    EXPECT_FALSE(fs::exists(rec.path));
    EXPECT_TRUE(encoders.opened().empty());
    EXPECT_EQ(rec.status->frames_encoded.load(), 0u);
    EXPECT_FALSE(rec.status->first_frame_at.get());
    EXPECT_EQ(rec.status->video_width.load(), 0u);
    EXPECT_EQ(rec.status->video_height.load(), 0u);
    EXPECT_EQ(rec.status->first_error(), std::nullopt);
  }
}

// The stop request while encoding: the file is completed with the frames before it, and the
// frame that saw the request is not encoded.
TEST(ScreenRecorder, StopRequestWhileEncodingCompletesTheFile) {
  FakeVideoEncoders encoders;
  Recording rec(encoders.factory());
  platform::SyntheticFrameSource src;
  rec.feed(src, 16, 8, 3);
  rec.status->stop_requested = true;
  rec.feed(src, 16, 8, 1, 3);
  EXPECT_TRUE(rec.control.stopped());
  EXPECT_EQ(rec.recorder->state(), ScreenRecorder::State::Finished);
  EXPECT_TRUE(encoders.finished());
  EXPECT_EQ(encoders.frames().size(), 3u);
  EXPECT_EQ(rec.status->frames_encoded.load(), 3u);
}

// The display goes away mid-recording after a size change: the session is halted first, the
// file holds the frames so far, the thread is asked to quit, and a late frame only asks for the
// stop again.
TEST(ScreenRecorder, ItemClosedFinalizesWithTheFramesSoFar) {
  log::CaptureSink logs;
  Recording rec({});
  platform::SyntheticFrameSource src;
  rec.feed(src, 320, 240, 4);
  rec.feed(src, 400, 300, 2, 4);  // larger: cut
  rec.feed(src, 200, 100, 2, 6);  // smaller: bordered
  rec.recorder->handle_item_closed(rec.control);
  EXPECT_EQ(rec.control.calls, (std::vector<std::string>{"halt", "quit"}));
  EXPECT_TRUE(
      logs.contains(log::Level::info, "[windows-screen-capture] capture item closed; finalizing"));
  EXPECT_EQ(rec.recorder->state(), ScreenRecorder::State::Finished);
  EXPECT_EQ(rec.recorder->canvas_frames(), 4u);

  const auto probe = probe_video(rec.path);
  EXPECT_EQ(probe.width, 320);
  EXPECT_EQ(probe.height, 240);
  EXPECT_EQ(probe.video_packets, 8);

  rec.control.calls.clear();
  rec.feed(src, 320, 240, 1, 8);
  EXPECT_TRUE(rec.control.stopped());
  EXPECT_EQ(rec.status->frames_encoded.load(), 8u);
  EXPECT_EQ(rec.status->first_error(), std::nullopt);
}

TEST(ScreenRecorder, ItemClosedBeforeAnyFrameLeavesNoFile) {
  FakeVideoEncoders encoders;
  Recording rec(encoders.factory());
  rec.recorder->handle_item_closed(rec.control);
  EXPECT_EQ(rec.control.calls, (std::vector<std::string>{"halt", "quit"}));
  EXPECT_EQ(rec.recorder->state(), ScreenRecorder::State::Finished);
  EXPECT_FALSE(fs::exists(rec.path));
}

TEST(ScreenRecorder, MissingEncoderIsTheRecordingsError) {
  log::CaptureSink logs;
  TempDir dir;
  const fs::path path = dir / "v.mp4";
  auto status = std::make_shared<ScreenCaptureStatus>();
  ScreenRecorder recorder(ScreenRecorderParams{
      path, 0.4f, 8, VideoCodec::Hevc, status, [](const platform::VideoEncoderParams& p) {
        platform::FfmpegEncoderNames names;
        names.hevc = "no-such-encoder";
        return platform::open_ffmpeg_video_encoder(p, names);
      }});
  FakeControl control;
  Picture p(64, 64, 0, 0, 0);
  recorder.handle_frame(p.frame(kFirstCapture), control);
  const std::string want =
      "Failed to create the video encoder: no HEVC encoder is available (no-such-encoder is "
      "missing)";
  EXPECT_EQ(status->first_error(), want);
  EXPECT_TRUE(logs.contains(log::Level::error, "[windows-screen-capture] " + want));
  EXPECT_TRUE(control.stopped());
  EXPECT_EQ(recorder.state(), ScreenRecorder::State::Finished);
  EXPECT_EQ(status->frames_encoded.load(), 0u);
  EXPECT_EQ(status->video_width.load(), 0u);
  EXPECT_FALSE(fs::exists(path));

  // Later frames only ask for the stop again; the first error stays.
  control.calls.clear();
  recorder.handle_frame(p.frame(kFirstCapture + 1), control);
  EXPECT_TRUE(control.stopped());
  record_capture_error(*status, "Failed to finalize the video file: later");
  EXPECT_EQ(status->first_error(), want);
  EXPECT_TRUE(logs.contains(log::Level::error,
                            "[windows-screen-capture] Failed to finalize the video file: later"));
}

// Failures after the encoder was created, each with the text it reaches the status with.
TEST(ScreenRecorder, EncoderFailuresReachTheStatus) {
  struct Case {
    const char* what;
    std::function<void(FakeVideoEncoderScript&)> script;
    std::string want;
  };
  const Case cases[] = {
      {"the file cannot be created",
       [](auto& s) { s.open_error = "cannot create /x/v.mp4: Permission denied"; },
       "Failed to create the video encoder: cannot create /x/v.mp4: Permission denied"},
      {"the encoder cannot start", [](auto& s) { s.start_error = "header refused"; },
       "Failed to encode a frame: header refused"},
      {"a frame fails to encode",
       [](auto& s) {
         s.fail_encode_at = 1;
         s.encode_error = "disk full";
       },
       "Failed to finalize the video file: disk full"},
      {"the file cannot be completed", [](auto& s) { s.finish_error = "trailer refused"; },
       "Failed to finalize the video file: trailer refused"},
      {"the transcode thread crashes", [](auto& s) { s.throw_in_finish = true; },
       "Failed to finalize the video file: the transcode thread ended abnormally"},
  };
  for (const auto& c : cases) {
    FakeVideoEncoderScript script;
    c.script(script);
    FakeVideoEncoders encoders(script);
    Recording rec(encoders.factory());
    platform::SyntheticFrameSource src;
    // Frames until the recorder asks for the stop (a start failure is seen a frame or two
    // after the thread has failed) or the recording ends.
    for (int i = 0; i < 200 && rec.control.calls.empty(); ++i) {
      rec.feed(src, 8, 8, 1, i);
      if (i >= 4 && !script.start_error) break;
      if (script.start_error) std::this_thread::sleep_for(1ms);
    }
    rec.recorder->finalize_video();
    EXPECT_EQ(rec.status->first_error(), c.want) << c.what;
  }
}

// A recorder released while encoding completes its file; an error then is not kept.
TEST(ScreenRecorder, ReleasedRecorderCompletesItsFileAndDropsErrors) {
  {
    Recording rec({});
    platform::SyntheticFrameSource src;
    rec.feed(src, 160, 120, 5);
    rec.recorder.reset();
    EXPECT_EQ(probe_video(rec.path).video_packets, 5);
  }
  {
    FakeVideoEncoders encoders(refusing_trailer());
    Recording rec(encoders.factory());
    platform::SyntheticFrameSource src;
    rec.feed(src, 8, 8, 2);
    rec.recorder.reset();
    EXPECT_EQ(rec.status->first_error(), std::nullopt);
  }
}

TEST(ScreenRecorder, FinalizingTwiceDoesNothingMore) {
  FakeVideoEncoders encoders(refusing_trailer());
  Recording rec(encoders.factory());
  platform::SyntheticFrameSource src;
  rec.feed(src, 8, 8, 2);
  log::CaptureSink logs;
  rec.recorder->finalize_video();
  rec.recorder->finalize_video();
  EXPECT_EQ(logs.count("Failed to finalize the video file"), 1u);
}

}  // namespace
}  // namespace vellumio::audio
