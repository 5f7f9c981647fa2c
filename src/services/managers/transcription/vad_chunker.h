// Cutting long audio into pieces of at most 30 s that end in a pause where there is one, so
// that no engine is handed more than it can take and no word is cut in two. Dictations longer
// than 30 s and long batch audio go through it.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "speech/voice_activity.h"
#include "util/error.h"

namespace vellumio::managers {

// One piece of 16 kHz mono audio.
struct VadChunk {
  std::vector<float> samples;  // a copy of the piece
  // Seconds from the piece's start to the start of its first speech frame; 0 without speech.
  float speech_start = 0.0f;
  // Seconds from the piece's start to the end of its last speech frame, at most the piece's
  // length; the piece's length without speech.
  float speech_end = 0.0f;
  bool has_speech = false;
};

inline constexpr size_t kVadFrameSamples = 480;         // 30 ms
inline constexpr float kVadThreshold = 0.3f;            // speech: probability strictly above
inline constexpr size_t kVadChunkSamples = 480'000;     // 30 s
inline constexpr size_t kVadCutSearchSamples = 48'000;  // the window's last 3 s

// Frame i (samples i × 480 … i × 480 + 479) is speech when `detector` says so; a frame the
// detector fails on counts as speech. A tail shorter than a frame is not classified.
std::vector<bool> classify_speech_frames(std::span<const float> samples,
                                         speech::VoiceActivityDetector& detector);

// The pieces of `samples` given each whole frame's verdict: at most kVadChunkSamples each, a
// full window ending at its last silent frame within the window's last 3 s (that frame begins
// the next piece), or at the window's end when those 3 s are all speech.
std::vector<VadChunk> chunk_by_speech_frames(std::span<const float> samples,
                                             const std::vector<bool>& speech);

// The Silero model of the resources folder ("resources/models/silero_vad_v4.onnx"), one new
// detector per call, threshold kVadThreshold, then chunk_by_speech_frames. Errors: "Failed to
// resolve VAD model path: …", "Failed to create Silero VAD: …".
Result<std::vector<VadChunk>> vad_chunk_audio(std::span<const float> samples);

}  // namespace vellumio::managers
