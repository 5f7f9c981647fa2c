// The acoustic echo defence of live transcription: when the microphone hears the speakers,
// the remote side's speech reaches the transcript twice. Each chunk's loudness envelope (one
// RMS value per 10 ms) is remembered for 20 s; a microphone chunk whose envelope follows a
// recent system chunk's is dropped before it is written, and a system chunk that explains a
// microphone segment already written retracts that segment from the transcript file. The echo
// lag found by each match steers the next searches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace vellumio::stt {

// Chunks shorter than this are not compared.
inline constexpr int64_t kEchoMinChunkMs = 600;
// Envelopes of fewer windows are not compared.
inline constexpr size_t kEchoMinWindows = 16;
// At least this correlation makes a chunk an echo.
inline constexpr float kEchoCorrelationMin = 0.55f;
inline constexpr size_t kEchoLagHistory = 8;
inline constexpr int64_t kEchoMemoryMs = 20'000;
inline constexpr int64_t kDefaultEchoLagMs = 600;
inline constexpr int64_t kDefaultEchoHalfWidthMs = 1500;
inline constexpr int64_t kMeasuredEchoHalfWidthMs = 400;

// One remembered chunk envelope.
struct LiveEchoEntry {
  std::vector<double> envelope;           // one RMS value per 10 ms window
  std::optional<std::string> segment_id;  // microphone segments that were written
  int64_t start_ms = 0;
  int64_t end_ms = 0;
};

struct LiveEchoState {
  std::deque<LiveEchoEntry> recent_mic;     // oldest first
  std::deque<LiveEchoEntry> recent_system;  // oldest first
  std::deque<int64_t> lags;                 // the last measured echo lags, at most 8

  // Appends a measured lag; the oldest leaves when a ninth arrives.
  void record_lag(int64_t lag_ms);
};

// RMS per window of rate / 100 samples; a remainder shorter than a window is ignored.
std::vector<double> chunk_envelope(std::span<const float> samples, uint32_t sample_rate = 16000);

// (lag, half-width): (600, 1500) with no lag recorded, else (the median-ish recorded lag —
// sorted, element count / 2 — , 400).
std::pair<int64_t, int64_t> estimate_echo_lag(const LiveEchoState& state);

struct EnvelopeMatch {
  float correlation = 0.0f;  // 0 when no offset qualifies
  int64_t lag_ms = 0;        // the lag plus the offset that gave it
};
// The best Pearson correlation (clamped to 0 … 1) of the chunk's envelope against the entry's,
// aligned at the lag plus each offset of −W, −W/2, 0, W/2, W in turn (the first wins ties).
EnvelopeMatch envelope_correlation(int64_t chunk_start_ms, std::span<const double> chunk,
                                   int64_t entry_start_ms, std::span<const double> entry,
                                   int64_t lag_ms, int64_t half_width_ms);
inline bool is_acoustic_echo(float correlation) { return correlation >= kEchoCorrelationMin; }

// Drops from the front of both queues the entries that ended before end_ms − 20 s, stopping at
// the first recent enough.
void prune_live_echo(LiveEchoState& state, int64_t end_ms);

// Removes from the folder's "transcript.jsonl" every line whose "id" is `segment_id` and, only
// when one went, numbers the kept lines' "i" from 0 again and rewrites the file atomically.
// True when a line was removed. Errors: the read's or the write's.
Result<bool> retract_transcript_segment(const std::filesystem::path& folder,
                                        std::string_view segment_id);

}  // namespace vellumio::stt
