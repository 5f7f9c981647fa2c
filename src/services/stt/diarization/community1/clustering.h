// Community-1 clustering: gives every local speaker of every chunk a global speaker.
// Embeddings with enough speech free of overlap train an agglomerative clustering (centroid
// linkage on length-normalised vectors), refined by a VBx speaker mixture on standardised
// vectors; the stated speaker count may replace those speakers with k-means clusters; then
// every chunk speaker is scored against the speaker centroids and assigned, chunk by chunk.
// All arithmetic in 64-bit floats. Never fails; runs on the diarization thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "stt/diarization/community1/embeddings.h"

namespace vellumio::stt {

// What the clustering is told of the speaker count.
struct CountTarget {
  enum class Kind { NoTarget, ExactCount, MaxCount };
  Kind kind = Kind::NoTarget;
  uint64_t count = 0;

  static CountTarget none() { return {}; }
  static CountTarget exact(uint64_t n) { return {Kind::ExactCount, n}; }
  static CountTarget at_most(uint64_t n) { return {Kind::MaxCount, n}; }
};

inline constexpr int32_t kNoSpeaker = -2;

struct Community1Clustering {
  std::vector<int32_t> labels;                 // per slot: kNoSpeaker or an index into centroids
  std::vector<std::vector<double>> centroids;  // raw embedding means, not normalised
};

// `table` has W x 3 slots; `activity` holds W x 589 x 3 flags, chunk by chunk, frame-major.
// Logs "[community1] <T> train embedding(s), <K> AHC cluster(s), <V> after VBx" (with
// ", k-means to <n>" when the count target replaced the VBx speakers) when there are at least
// two training embeddings.
Community1Clustering community1_cluster(const EmbeddingTable& table,
                                        std::span<const uint8_t> activity, size_t W,
                                        CountTarget target);

// The steps, for tests. Each list of points holds vectors of one length.

// Agglomerative clustering with centroid linkage on squared Euclidean distances, cut where
// merges are higher than 0.6; labels 0.. in the order a depth-first walk of the tree (smaller
// node id first) meets the flat clusters. Needs at least two points.
std::vector<size_t> agglomerative_labels(const std::vector<std::vector<double>>& unit);

struct VbxRefinement {
  std::vector<std::vector<double>> gamma;  // [t][k] responsibilities
  std::vector<double> pi;                  // speaker weights
  int iterations = 0;
  std::vector<double> elbo;  // one per iteration run
};

// The VBx speaker mixture (Fa 0.07, Fb 0.8, initial smoothing 7, at most 20 iterations, stop
// when the lower bound gains less than 1e-4 from the second iteration on) started from the
// agglomerative labels 0..K-1.
VbxRefinement vbx_refine(const std::vector<std::vector<double>>& unit,
                         const std::vector<size_t>& initial, size_t K);

// k-means into `n` clusters: three farthest-point seeded runs of at most 100 passes, the one
// with the least inertia (the earlier on ties) gives the labels.
std::vector<size_t> kmeans_labels(const std::vector<std::vector<double>>& unit, size_t n);

}  // namespace vellumio::stt
