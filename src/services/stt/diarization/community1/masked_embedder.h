// The community-1 masked speaker-embedding model: one call embeds a batch of chunk speakers,
// each given by its whole chunk's filter-bank features and a per-frame weight mask that
// selects the speaker. The model sits behind this interface so the run can be driven by fakes.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "stt/diarization/engine.h"

namespace vellumio::stt {

inline constexpr size_t kChunkFbankFrames = 998;  // 10 s at a 10 ms shift, 25 ms frames
inline constexpr size_t kMaskedBatch = 16;        // requests per model call

// One chunk speaker to embed.
struct EmbeddingRequest {
  // The chunk's kChunkFbankFrames x 80 features, frame-major. Shared by the requests of one
  // chunk on one thread and freed with the last of them.
  std::shared_ptr<const std::vector<float>> features;
  size_t slot = 0;             // chunk index x 3 + local speaker
  std::vector<float> weights;  // one value (0 or 1) per segmentation frame of the chunk
};

class MaskedEmbedder {
 public:
  virtual ~MaskedEmbedder() = default;
  // Output 0 for the batch: shape [B, D], one row per request in batch order. The caller has
  // checked that every request holds kChunkFbankFrames x 80 features and 589 weights. The
  // ONNX model binds "fbank" [B, 998, 80] and "weights" [B, 589] by name and ignores the
  // slots; test fakes may answer from them.
  virtual ModelResult<ModelOutput> embed(std::span<const EmbeddingRequest> batch) const = 0;
};

}  // namespace vellumio::stt
