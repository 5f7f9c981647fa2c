// Mixing a dual-capture meeting's microphone stem into a copy of its system stem.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "util/error.h"

namespace vellumio::audio {

// Every sample of a WAV as floats, interleaved as stored; a read error midway keeps what came
// before. Error: "Failed to open WAV '<path>': <cause>".
Result<std::vector<float>> load_stem_samples(const std::filesystem::path& path);

// The same samples handed to `fn` a block at a time, so that a stem is never held whole.
// Error: "Failed to open WAV '<path>': <cause>".
Status for_each_stem_block(const std::filesystem::path& path,
                           const std::function<void(std::span<const float>)>& fn);

// Writes `samples` as 16-bit stereo PCM (each sample on both channels) at `rate`, through a
// temporary sibling renamed over `path` when complete. Errors: "Failed to create WAV file
// '{}': {}", "Failed to create WAV writer for '{}': {}", "Failed to write L sample to '{}':
// {}", "Failed to write R sample to '{}': {}", "Failed to finalize WAV '{}': {}".
Status write_mixed_wav(const std::filesystem::path& path, std::span<const float> samples,
                       uint32_t rate);

// Mixes the microphone stem into `target` (which holds a copy of the system stem): the system
// stem is shifted (`pad` zeros in front, or its first `drop` samples removed), levelled, and
// the sum clipped to ±0.98 is written over `target`. Never fails: every failure is one
// warning and `target` keeps its content; stems at different rates are refused.
void mix_dual_capture_stems(const std::filesystem::path& mic, const std::filesystem::path& target,
                            uint64_t pad, uint64_t drop);

// "<system stem name without extension>-mixed.wav" beside the system stem.
std::filesystem::path mixed_wav_path(const std::filesystem::path& system_stem);

// The pipeline's hand-off: mixes the stems into the mixed file; when nothing could be mixed
// there (an empty microphone, a failure) the mixed file is a copy of the system stem, and when
// that copy fails, warns and mixes into the system stem itself. Returns the file mixed into.
std::filesystem::path mix_into_mixed_copy(const std::filesystem::path& mic,
                                          const std::filesystem::path& system_stem, uint64_t pad,
                                          uint64_t drop);

// Puts the mixed audio into the screen recording (FFmpeg): the video's picture copied, the
// mixed WAV encoded as AAC, written to "<stem>.remux.mp4" beside it, which replaces the video
// only once complete and flushed; any audio the video had is left out. Logs what the file then
// holds. On failure the video is as recorded and the staged file gone.
Status mux_mixed_audio_into_video(const std::filesystem::path& video,
                                  const std::filesystem::path& mixed);
// True when the file holds an audio stream (FFmpeg's reading of it).
Result<bool> video_has_audio(const std::filesystem::path& video);
// What a video kept as recorded holds, for the log: "The video file retains system audio only"
// or, without an audio stream (or unreadable), "The video file holds no audio".
std::string video_audio_text(const std::filesystem::path& video);
// The pipeline's use of it: on failure logs the warning and keeps the video as recorded.
void mux_or_keep_video(const std::filesystem::path& video, const std::filesystem::path& mixed);

}  // namespace vellumio::audio
