// Community-1 speaker embeddings: the features of a 10-second chunk, computed once and shared
// by its speakers, the weight mask that selects one speaker, and the batched model call that
// fills the embedding table. Runs on the diarization thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "stt/diarization/community1/masked_embedder.h"
#include "util/error.h"

namespace vellumio::stt {

// One slot per chunk and local speaker (chunk x 3 + speaker); empty until embedded. A slot
// whose embedding came out NaN or infinite stays empty.
using EmbeddingTable = std::vector<std::optional<std::vector<float>>>;

// The features of the chunk starting at sample `start`: its 160,000 samples (zeros past the
// end), scaled by 32768, as 998 frames x 80 log-mel values with each bin's mean over the
// chunk removed.
std::shared_ptr<const std::vector<float>> chunk_features(std::span<const float> samples,
                                                         uint64_t start);

// The weights of local speaker `speaker` in one chunk's activity (589 frames x 3 flags,
// frame-major): its frames free of overlap when those sum to more than 2, else all its frames.
std::vector<float> speaker_weights(std::span<const uint8_t> chunk_activity, size_t speaker);

// Runs the model once on `batch` and stores each finite row in its request's slot; then
// empties `batch` (keeping its capacity). An empty batch returns at once without a call.
// On any error the table and the batch are left as they were. Errors: "embedding fbank: …",
// "embedding weights: …" (a request of another size), the runtime's text for a tensor that
// cannot be made, "embedding inference: …", "embedding output: …".
Status embed_community1_batch(const MaskedEmbedder& model, std::vector<EmbeddingRequest>& batch,
                              EmbeddingTable& table);

}  // namespace vellumio::stt
