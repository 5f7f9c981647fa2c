/*
 * Maps a codec to its two spellings; any value other than Hevc reads as H.264.
 */
#include "platform/video_encoder/video_encoder.h"

namespace vellumio::platform {

std::string_view video_codec_label(VideoCodec codec) {
  return codec == VideoCodec::Hevc ? "Hevc" : "H264";
}

std::string_view video_codec_name(VideoCodec codec) {
  return codec == VideoCodec::Hevc ? "hevc" : "h264";
}

}  // namespace vellumio::platform
