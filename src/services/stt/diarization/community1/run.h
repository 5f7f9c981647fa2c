// The community-1 diarization pipeline: 10-second chunks every second are segmented, every
// active speaker of every chunk is embedded with the masked model (the chunk's features
// computed once and shared), the chunk speakers are clustered into global speakers, and one
// timeline is rebuilt on the segmentation's frame grid with as many speakers per frame as the
// segmentation counted. Synchronous, on the caller's thread; the engine is only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "stt/diarization/community1/clustering.h"
#include "stt/diarization/engine.h"
#include "stt/diarization/expected_speakers.h"
#include "stt/diarization/records.h"
#include "stt/diarization/segmentation.h"
#include "util/error.h"

namespace vellumio::stt {

// Seconds spent in each phase of the last run.
struct Community1Times {
  double segmentation = 0;
  double embeddings = 0;
  double clustering = 0;
  double reconstruction = 0;  // activations, active speakers and sorted turns
};

// Requires an engine holding the masked model. Errors are those of the segmentation and of
// the embedding batches; audio without speech gives the empty result. Turns are labelled
// "speaker_<global index>", by start then end; labels need not be contiguous.
Result<DiarizationResult> run_community1(const DiarizationEngine& engine,
                                         std::span<const float> samples,
                                         std::optional<ExpectedSpeakers> expected,
                                         Community1Times* times = nullptr);

// NoTarget without a count, ExactCount for Exactly, MaxCount for AtMost and Attended.
CountTarget count_target(const std::optional<ExpectedSpeakers>& expected);

// The turns of the frame-level reconstruction (unsorted is never returned: by start, then
// end, without empty turns). `labels` has 3 entries per chunk of `seg`; `centroid_count` is
// the number of clustering centroids; `cap` limits the speakers of a frame (the stated count).
std::vector<EmbeddedSegment> reconstruct_turns(const ChunkSegmentation& seg,
                                               std::span<const int32_t> labels,
                                               size_t centroid_count, std::optional<uint64_t> cap);

}  // namespace vellumio::stt
