// Segmentation: where, inside 10-second stretches of a recording, up to three local speakers
// talk. Two forms over the same powerset model (7 classes a frame: none, speaker 0, 1, 2,
// 0+1, 0+2, 1+2):
// - run_segmentation: windows every 2 s, one model call each; each window's decisions are
//   smoothed and cut into local segments that carry their own copy of the audio;
// - segment_chunks: chunks every 1 s, up to 32 per call; the raw per-frame decisions of
//   every chunk and the number of simultaneous speakers on a global frame grid.
// 16 kHz mono samples; runs on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "stt/diarization/engine.h"
#include "util/error.h"

namespace vellumio::stt {

inline constexpr size_t kSegmentationStep = 32000;  // windows of run_segmentation
inline constexpr size_t kChunkStep = 16000;         // chunks of segment_chunks
inline constexpr size_t kFramesPerChunk = 589;
inline constexpr size_t kPowersetClasses = 7;
inline constexpr size_t kLocalSpeakers = 3;
inline constexpr size_t kFrameStep = 270;         // samples, 0.016875 s
inline constexpr size_t kFirstFrameOffset = 721;  // a window's frame 0, in samples
inline constexpr size_t kChunksPerCall = 32;

struct LocalSegment {
  std::vector<float> samples;  // the segment's own copy of the audio
  uint64_t start_ms = 0;       // sample offset / 16
  uint64_t end_ms = 0;
  size_t window = 0;  // index of the window it was found in
  size_t track = 0;   // local speaker within the window, 0..2 (0 for a single-track model)
};

struct SegmentationOutput {
  std::vector<LocalSegment> segments;  // by start_ms (stable)
  float overlap_ratio = 0.0f;          // frames with 2+ speakers / decoded frames
};

struct ChunkSegmentation {
  std::vector<uint64_t> starts;        // chunk start offsets in samples, ascending
  std::vector<uint8_t> activity;       // per chunk 589 frames x 3 flags, frame-major
  std::vector<uint8_t> speaker_count;  // per global frame
};

// Requires at least one sample. Model failures: "segmentation input shape: ",
// "segmentation input tensor: ", "segmentation inference: ", "segmentation output: " followed
// by the underlying text. Logs two info lines of statistics.
Result<SegmentationOutput> run_segmentation(const DiarizationEngine& engine,
                                            std::span<const float> samples);

// Model failures as above with "segmentation input: " and "segmentation tensor: " for the
// first two steps, and "unexpected segmentation output shape [d0, d1, …]" for an output that
// is not [B, 589, 7] (or holds fewer values than its batch needs).
Result<ChunkSegmentation> segment_chunks(const DiarizationEngine& engine,
                                         std::span<const float> samples);

// The chunk start offsets segment_chunks uses for `n` samples.
std::vector<uint64_t> chunk_starts(uint64_t n);
// A chunk's first global frame: round_half_even(start / 16000 / 0.016875).
uint64_t chunk_first_frame(uint64_t start_sample);
// The global frame count for chunks whose last one starts at `last_start`.
uint64_t global_frame_count(uint64_t last_start);

}  // namespace vellumio::stt
