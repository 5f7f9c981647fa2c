// The diarization run: who spoke when in one recording. 16 kHz mono samples in, a
// time-ordered list of turns labelled "speaker_<n>" out, with a unit-length centroid per label,
// the speaker count and the share of overlapping speech.
//
// The previous pipeline lives here: 10-second windows every 2 s, local speaker segments, one
// embedding per segment, clustering by what is known of the speaker count, VBx
// resegmentation and a majority vote over the overlapping windows. An engine holding the
// community-1 masked model takes the community-1 pipeline instead; neither falls back to the
// other. Synchronous, on the caller's thread; the engine is only read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "stt/diarization/engine.h"
#include "stt/diarization/expected_speakers.h"
#include "stt/diarization/records.h"
#include "stt/diarization/segmentation.h"
#include "util/error.h"

namespace vellumio::stt {

inline constexpr size_t kMinEmbeddingSamples = 24000;  // 1.5 s
inline constexpr size_t kMaxEmbeddingSamples = 48000;  // 3 s, from the middle
inline constexpr float kRetryPeak = 0.5f;

// Seconds spent in each stage of the last run (the bench reads them).
struct DiarizationStageTimes {
  double segmentation = 0;  // including the no-speech retry
  double embeddings = 0;
  double clustering = 0;
  double resegmentation = 0;
  double consolidation = 0;  // gap filling, majority vote, result
  // The community-1 pipeline fills segmentation, embeddings, clustering and, with its
  // frame-level reconstruction, consolidation.
};

// The error is the first failing model step's message; nothing else fails. Empty audio, and
// audio without detectable speech, give the empty result.
Result<DiarizationResult> run_diarization(const DiarizationEngine& engine,
                                          std::span<const float> samples,
                                          std::optional<ExpectedSpeakers> expected,
                                          DiarizationStageTimes* times = nullptr);

// The steps of the previous pipeline, in run order, for callers that test or time them.

// Pairs (i, j), i < j ascending, of segments of one window on different tracks.
CannotLink cannot_link_pairs(const std::vector<LocalSegment>& segments);

// Resegments with `resegment` (VBx in the run). With a stated (Exactly) or attended count, a
// result whose number of distinct labels differs from `clustered_count` is undone and logged.
void resegment_keeping_count(std::vector<EmbeddedSegment>& segments,
                             const std::optional<ExpectedSpeakers>& expected,
                             uint64_t clustered_count,
                             const std::function<void(std::vector<EmbeddedSegment>&)>& resegment);

// Every unlabelled segment takes the label of the labelled segment whose midpoint is nearest
// (the first in list order on a tie). Nothing changes when no segment is labelled.
void fill_label_gaps(std::vector<EmbeddedSegment>& segments);

// How many 10-second windows, stepped every 2 s over `n` samples, cover the 10 ms cell `cell`.
uint64_t covering_windows(uint64_t cell, uint64_t n);

// The majority vote over a 10 ms grid: a label holds a cell when at least half of the windows
// covering it voted for it; each label's held cells become its spans. A label that holds no
// cell vanishes, unless the count is Exactly or Attended: then it keeps every cell it has a
// vote in. Unlabelled segments pass through; the list comes back sorted by start, then end,
// without empty spans.
std::vector<EmbeddedSegment> consolidate_by_majority(
    const std::vector<EmbeddedSegment>& segments, uint64_t n,
    const std::optional<ExpectedSpeakers>& expected);

}  // namespace vellumio::stt
