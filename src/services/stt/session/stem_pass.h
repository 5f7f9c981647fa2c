// The batch pass of a meeting recorded as two stems: each stem transcribed on its own (the
// microphone as the user on channel 0, the system audio as "SPEAKER_1" on channel 1), the
// remote speech that leaked into the microphone removed three ways (loudness envelopes, the
// echo filter, shared content words), the system lines moved onto the microphone's timeline,
// the hallucination filter and diarization run, and the result written, unless it covers
// clearly less speech than the transcript written live, which then stays.
//
// Runs on the session's transcription worker; keeps no state between calls.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "audio/alignment.h"
#include "db/session.h"
#include "util/error.h"
#include "vault/markdown/transcript.h"

namespace vellumio::stt {

struct SessionTranscriptionService;

inline constexpr uint32_t kStemPassRate = 16000;
inline constexpr float kStemSkewSearchSeconds = 5.0f;
inline constexpr float kMinSkewConfidence = 0.4f;
inline constexpr int64_t kMinAcousticSegmentMs = 600;
inline constexpr int64_t kAcousticSlackMs = 150;
inline constexpr size_t kEnvelopeFrame = 160;  // 10 ms at 16 kHz
inline constexpr size_t kMinEnvelopeFrames = 16;
inline constexpr float kLeakCorrelation = 0.5f;
inline constexpr int64_t kContentWordToleranceMs = 500;
inline constexpr size_t kMinLeakContentWords = 3;
inline constexpr double kContentWordLeakShare = 0.6;
inline constexpr double kLiveCoverageShare = 0.75;

// Runs the whole pass and its completion. `system_rms`: the system stem's max_windowed_rms
// when the caller has already measured it (it is not read again). Errors: a stem's
// transcription failure (the caller marks the session failed) or the final status update's.
Status transcribe_session_stems(const SessionTranscriptionService& service,
                                const db::MeetingSession& session,
                                const std::filesystem::path& mic_stem,
                                const std::filesystem::path& system_stem, bool live_segments_exist,
                                std::optional<float> system_rms = std::nullopt);

// ---- The steps, each on its own ----------------------------------------------------------------

// A 16 kHz mono signal read a window at a time, so that a long stem need not be held whole.
struct SampleWindows {
  uint64_t size = 0;
  // The samples [from, to) (to <= size).
  std::function<std::vector<float>(uint64_t from, uint64_t to)> read;
};
SampleWindows windows_of(std::span<const float> samples);

// Drops microphone lines (channel 0, at least 600 ms) whose loudness envelope follows the
// system stem's around the same moment shifted by `skew` (16 kHz mono samples). Skipped with
// no estimate, a confidence under 0.4, or no system lines (`system_lines` = 0).
void remove_acoustic_leaks(std::vector<vault::markdown::TranscriptSegment>& mic_lines,
                           size_t system_lines, std::span<const float> mic,
                           std::span<const float> system,
                           const std::optional<audio::StemOffsetEstimate>& skew);

void remove_acoustic_leaks(std::vector<vault::markdown::TranscriptSegment>& mic_lines,
                           size_t system_lines, const SampleWindows& mic,
                           const SampleWindows& system,
                           const std::optional<audio::StemOffsetEstimate>& skew);

// The highest envelope correlation of one microphone window against the system window that
// may hold its source, clamped to 0..1; none when the line cannot be judged (too short or
// silent windows).
std::optional<float> acoustic_leak_score(const vault::markdown::TranscriptSegment& line,
                                         std::span<const float> mic, std::span<const float> system,
                                         int64_t lag_ms);
std::optional<float> acoustic_leak_score(const vault::markdown::TranscriptSegment& line,
                                         const SampleWindows& mic, const SampleWindows& system,
                                         int64_t lag_ms);

// Moves system lines earlier by the sidecar's lag (in whole milliseconds, truncated), each
// time clamped at 0. Nothing without a sidecar, at 0 Hz or for a lag under 1 ms.
void shift_system_lines(std::vector<vault::markdown::TranscriptSegment>& system_lines,
                        const std::optional<audio::StemAlignmentSidecar>& sidecar);

// The echo filter over the lines in time order: dropped leaks, trimmed texts, and microphone
// lines replaced by the system line they echo.
std::vector<vault::markdown::TranscriptSegment> split_echo_pass(
    const std::vector<vault::markdown::TranscriptSegment>& sorted);

// Drops microphone lines of at least 3 content words of which at least 0.6 were said on the
// system side within 500 ms. Returns how many were dropped.
size_t drop_content_word_leaks(std::vector<vault::markdown::TranscriptSegment>& lines);

// The length of the union of the lines' [start, end] intervals (empty ones ignored).
int64_t batch_coverage_ms(const std::vector<vault::markdown::TranscriptSegment>& lines);

// Whether the live transcript stays: the batch is empty, or covers less than 0.75 of it.
bool keep_live_transcript(size_t batch_lines, int64_t batch_coverage, int64_t live_coverage);

}  // namespace vellumio::stt
