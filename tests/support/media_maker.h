// Media files made at test time with the libav encoders (no media is checked in).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vellumio::audio::testing {

struct MediaSpec {
  std::string encoder;  // "pcm_s16le", "libmp3lame", "aac", "flac", ...; empty: no audio
  int sample_rate = 48000;
  int channels = 1;
  bool video_first = false;  // a tiny video stream as stream 0, before the audio stream
};

// Writes `interleaved` (channels × frames floats) to `path`; the container follows the
// extension. Throws std::runtime_error on failure.
void make_media(const std::filesystem::path& path, const MediaSpec& spec,
                const std::vector<float>& interleaved);

}  // namespace vellumio::audio::testing
