// Decoding of imported audio and video files to what the speech models take: mono 32-bit
// float samples at 16000 Hz. FFmpeg stays inside audio_decode.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "util/error.h"

namespace vellumio::audio {

// 3 hours at 16000 Hz: the output is held in memory (about 690 MB at this size).
inline constexpr uint64_t kMaxDecodedSamples = 172'800'000;

// Decodes the first audio stream with a known codec; packets of other streams and damaged
// packets are skipped. Errors: the media library's text (open, probe, decoder, fatal read or
// decode error), "no audio track found", "unknown sample rate", or "media longer than {}
// hours — split the file and import shorter parts" (the hours of `max_samples`) with no
// partial result.
Result<std::vector<float>> decode_audio_to_pcm(const std::filesystem::path& path,
                                               uint64_t max_samples = kMaxDecodedSamples);

}  // namespace vellumio::audio
