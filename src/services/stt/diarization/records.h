// The records a diarization run, its clustering steps and the step that applies a run to a
// transcript hand to one another. Plain values; every operation on them lives with the step
// that performs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vellumio::stt {

// One speaker turn or turn group of a run.
struct EmbeddedSegment {
  std::optional<std::string> speaker;           // "speaker_<n>"; none while unknown
  std::optional<std::vector<float>> embedding;  // none when it could not be computed
  uint64_t start_ms = 0;                        // from the start of the diarized audio
  uint64_t end_ms = 0;                          // exclusive

  // 0 for a segment that ends before it starts, never a wrapped-around value.
  uint64_t duration_ms() const { return end_ms > start_ms ? end_ms - start_ms : 0; }
  bool operator==(const EmbeddedSegment&) const = default;
};

// Pairs (i, j), i < j, of segment indices that must not get the same speaker.
using CannotLink = std::vector<std::pair<size_t, size_t>>;

// Label -> unit-length centroid. Iterated in label byte order wherever a rule leaves a tie to
// the map's order.
using CentroidMap = std::map<std::string, std::vector<float>>;

struct ClusteringResult {
  uint64_t speaker_count = 0;
  CentroidMap centroids;

  bool operator==(const ClusteringResult&) const = default;
};

// The outcome of one diarization run, owned by the caller.
struct DiarizationResult {
  std::vector<EmbeddedSegment> segments;  // by start_ms, then end_ms
  CentroidMap centroids;                  // exactly the labels of `segments` that have one
  uint64_t speaker_count = 0;             // distinct labels among `segments`
  float overlap_ratio = 0.0f;             // share of frames with two or more speakers

  bool operator==(const DiarizationResult&) const = default;
};

}  // namespace vellumio::stt
