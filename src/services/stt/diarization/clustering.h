// Deciding which turn groups of a diarization run belong to the same person, from their
// speaker embeddings: clustering to a stated count, threshold clustering and the sweep to an
// expected count, nearest-centroid assignment and the pruning of speakers who barely spoke.
//
// All arithmetic is in 32-bit floats, and every tie rule is order-sensitive ("a later pair
// replaces the best only when strictly greater"), so the scans are plain loops in a fixed
// order. Labels are "speaker_<n>"; segment labels are rewritten in place. Pure computation on
// the caller's thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "stt/diarization/records.h"

namespace vellumio::stt {

inline constexpr uint64_t kMinClusterSegmentMs = 2000;
inline constexpr uint64_t kSubstantialSpeakerMs = 15000;
inline constexpr uint64_t kMinSpeakerSpeechMs = 3000;
inline constexpr float kDefaultClusterThreshold = 0.7f;

// Dot product over the shorter length divided by both full norms; 0 when either norm is
// below 1e-10.
float cosine_similarity(std::span<const float> a, std::span<const float> b);

// Gives every segment without a speaker but with an embedding the label of its most similar
// centroid (on a tie, the first label in byte order). Labelled segments and segments without
// an embedding are untouched.
void assign_to_nearest_centroid(std::vector<EmbeddedSegment>& segments,
                                const CentroidMap& centroids);

// Every segment becomes "speaker_0"; the centroid is the normalised mean of the 256-value
// embeddings (256 zeros when there are none).
ClusteringResult label_single_speaker(std::vector<EmbeddedSegment>& segments);

// Complete average-linkage merging under cannot-link constraints, cut where the number of
// substantial speakers (15 s of turns or more) matches `stated`. `exact` is false when the
// count is a ceiling (the meeting's attendees). Segments without embedding end unlabelled.
ClusteringResult cluster_to_stated_count(std::vector<EmbeddedSegment>& segments, uint64_t stated,
                                         const CannotLink& cannot_link, bool exact);

// Average-linkage merging down to `threshold` (and below it while 16 or more clusters
// remain), then a merge of clusters whose centroids stay close. Labels only the segments it
// clusters; labels may have gaps.
ClusteringResult cluster_by_threshold(std::vector<EmbeddedSegment>& segments, float threshold,
                                      const CannotLink& cannot_link);

// Threshold clustering at 0.30, 0.31, ... 0.90 until one yields `expected` speakers; failing
// that the largest under-count, failing that the default threshold.
ClusteringResult sweep_to_expected_count(std::vector<EmbeddedSegment>& segments, uint64_t expected,
                                         bool exact);

// Removes speakers with under 3000 ms of speech; their turn groups join the most similar
// remaining speaker (on a tie, the last label in byte order). Logs nothing.
ClusteringResult drop_short_speakers(std::vector<EmbeddedSegment>& segments,
                                     ClusteringResult clustering);

}  // namespace vellumio::stt
