// The video-encoder layer: BGRA frames in, one MP4 file out. The Linux implementation
// (video_encoder/video_encoder_ffmpeg.cpp) encodes in software with libx265 (HEVC) or libx264
// (H.264), converts BGRA to YUV 4:2:0 with libswscale and writes the file with libavformat; the
// file holds one video stream and no audio stream. FakeVideoEncoder (video_encoder_fake.h)
// records what it is given, for tests.
//
// Life of an encoder, all on one thread after open: open (checks the codec, creates the file,
// prepares the encoder), start (writes the container header), encode once per frame, finish
// (drains the encoder and completes the file). A file created by open stays on disk whatever
// happens later.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "util/error.h"

namespace vellumio::platform {

enum class VideoCodec { Hevc, H264 };

// "Hevc" / "H264": how the recorder's log lines name the codec.
std::string_view video_codec_label(VideoCodec codec);
// "hevc" / "h264": how a video track summary names it.
std::string_view video_codec_name(VideoCodec codec);

struct VideoEncoderParams {
  std::filesystem::path output_path;  // created, or truncated when it exists
  uint32_t width = 0;                 // both even and at least 2
  uint32_t height = 0;
  uint32_t frame_rate = 0;  // nominal frames per second; the timing follows the timestamps
  uint32_t bit_rate = 0;    // bits per second
  VideoCodec codec = VideoCodec::Hevc;
};

// Timestamps are in units of 100 ns from the start of the video.
inline constexpr int64_t kVideoTicksPerSecond = 10'000'000;

// One frame of exactly the encoder's size: 4 bytes a pixel in the order blue, green, red,
// alpha (alpha ignored), `stride` bytes from one row to the next.
struct BgraFrameView {
  std::span<const uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
  size_t stride = 0;
  int64_t timestamp = 0;  // 100 ns units
};

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  // Writes what precedes the first frame. Called once, before any encode.
  virtual Status start() = 0;
  // Encodes one frame. A timestamp not later than the previous one is moved just past it.
  // REQUIRES: start() succeeded; the frame has the encoder's size.
  virtual Status encode(const BgraFrameView& frame) = 0;
  // Drains the encoder and completes the file; nothing may follow. Called at most once; an
  // encoder dropped without it closes its file as it stands.
  virtual Status finish() = 0;
};

// Opens an encoder for `params`. Errors name what failed: no encoder for the codec, the file
// that cannot be created, the codec refusing the parameters.
using VideoEncoderFactory =
    std::function<Result<std::unique_ptr<VideoEncoder>>(const VideoEncoderParams&)>;

// The software encoders' library names; tests replace them to see a missing encoder.
struct FfmpegEncoderNames {
  std::string hevc = "libx265";
  std::string h264 = "libx264";
};

Result<std::unique_ptr<VideoEncoder>> open_ffmpeg_video_encoder(
    const VideoEncoderParams& params, const FfmpegEncoderNames& names = {});

// The program's encoder: open_ffmpeg_video_encoder with the default names.
VideoEncoderFactory default_video_encoder_factory();

}  // namespace vellumio::platform
