// Reads an MP4 file back with libavformat for tests: what a player would find in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vellumio::audio::testing {

struct VideoProbe {
  std::string codec;  // the video stream's codec ("hevc", "h264")
  int width = 0;
  int height = 0;
  int video_streams = 0;
  int audio_streams = 0;
  int64_t video_packets = 0;        // frames in the file
  int64_t audio_packets = 0;        // audio samples carried, as packets
  std::vector<double> frame_times;  // presentation times in seconds, in ascending order
};

// Throws std::runtime_error when the file cannot be read as media.
VideoProbe probe_video(const std::filesystem::path& path);

}  // namespace vellumio::audio::testing
