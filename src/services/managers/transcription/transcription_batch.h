// Whole recorded files through the local engine: timed segments instead of plain text.
//
// A file's samples are cut to their speech span, transcribed in one pass when short enough
// for the loaded family or in voice-activity chunks otherwise, every segment is put back on
// the file's timeline, and segment ends are pulled back to the last voiced audio. The
// manager's operations (transcribe_batch, transcribe_long_audio, transcribe_segments) sit in
// transcription_manager.h; the pure steps they are made of are here so that each can be
// checked on its own.
//
// Times: seconds as 32-bit floats on the timeline of the buffer an operation was handed;
// word times whole milliseconds on the same timeline, never negative.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engines/engine_error.h"
#include "managers/models/model.h"
#include "vault/markdown/transcript.h"

namespace vellumio::managers {

struct TimedSegment {
  std::string text;                                // trimmed
  std::vector<vault::markdown::WordTiming> words;  // Whisper and Parakeet pieces; empty otherwise
  float start = 0.0f;
  float end = 0.0f;

  bool operator==(const TimedSegment&) const = default;
};

// (processed, total) in whole seconds; called on the transcribing thread, never during an
// engine run. Empty: no progress wanted.
using BatchProgress = std::function<void(uint32_t processed, uint32_t total)>;

inline constexpr size_t kAnalysisFrameSamples = 160;  // 10 ms
inline constexpr float kSpeechFloorRms = 0.0005f;
inline constexpr size_t kSpeechSpanPaddingSamples = 4000;  // 0.25 s each side
inline constexpr float kSinglePassLimitSeconds = 30.0f;
// Parakeet segments natively and takes long audio in one pass.
inline constexpr float kNativeSinglePassLimitSeconds = 300.0f;
inline constexpr float kSilentChunkDbfs = -45.0f;

// Rounding shared by every step: half away from zero, NaN 0, saturating at the type's range.
uint32_t round_to_u32(double value);
int64_t round_to_i64(double value);
// A word time moved by `delta_ms`, saturating, a result of zero or less becoming 0.
uint64_t shift_ms(uint64_t ms, int64_t delta_ms);

// The speech span of a buffer: [start, end) in samples, and whether it covers the whole
// buffer (speech within the padding of both ends, the buffer then used as it is).
struct SpeechSpan {
  size_t start = 0;
  size_t end = 0;
  bool whole = false;
};
// None when no 10 ms frame reaches the speech floor (an empty buffer included).
std::optional<SpeechSpan> trim_to_speech_span(std::span<const float> samples);

// The progress of a trimmed span reported on the whole buffer's timeline: (p, _) becomes
// (min(round(head + p), round(total)), round(total)).
BatchProgress offset_progress(BatchProgress inner, double head_seconds, double total_seconds);

// Whether `seconds` of audio go through the engine in one pass: up to 30 s, up to 300 s when
// the slot holds Parakeet.
bool takes_single_pass(float seconds, std::optional<EngineType> loaded_family);

// Whisper and Parakeet group their pieces into sentences themselves.
bool is_natively_segmenting(std::optional<EngineType> family);

// 10 × log10 of the mean square (floored at 1e-12), in single precision; a chunk without
// voice activity below kSilentChunkDbfs is skipped.
float chunk_level_dbfs(std::span<const float> samples);

// The timed segments of one engine run over `sample_count` samples: sentences with word
// timings for the natively segmenting families, one segment per non-blank piece for the
// others (word markers of sub-word pieces turned into spaces), and one segment for the whole
// buffer when the engine gave no pieces (kept even when its text is empty).
std::vector<TimedSegment> build_timed_segments(const engines::EngineTranscript& transcript,
                                               bool natively_segmenting, size_t sample_count);

// Appends a chunk's segments to `out` on the chunk's outer timeline: empty texts dropped,
// segments of engines that do not segment natively clamped to the chunk's speech span
// [speech_start, speech_end], then everything moved by `offset` seconds.
void place_chunk_segments(std::vector<TimedSegment> segments, float offset, float speech_start,
                          float speech_end, bool natively_segmenting,
                          std::vector<TimedSegment>& out);

// Pulls each segment's end back to 130 ms after its last voiced 10 ms frame of `samples`
// (never below 200 ms after its start; segments of 200 ms or less untouched). Every end is a
// whole number of milliseconds afterwards; starts and words are not touched.
void tighten_segment_ends(std::vector<TimedSegment>& segments, std::span<const float> samples);

}  // namespace vellumio::managers
