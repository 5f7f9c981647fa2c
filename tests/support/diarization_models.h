// Tiny stand-ins for the two diarization models, written with the ONNX builder so that the
// real engine loading and model calls run through ONNX Runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace vellumio::testing {

// [B,1,160000] → [B,589,7]: per frame (the 270 samples from 721 + 270·f) the mean square,
// times 1000 into class 1, plus a bias of 0.5 on class 0. Class 1 (speaker 0) wins where the
// frame's mean square exceeds 0.0005: speech found by its energy.
void write_segmentation_stub(const std::filesystem::path& path);

// [1,T,80] → [1,outputs]: the mean over T of the squared features, times a seeded random
// [80,outputs] matrix.
void write_embedding_stub(const std::filesystem::path& path, size_t outputs = 256,
                          uint32_t seed = 11);

// [B,998,80] "fbank" and [B,589] "weights" → [B,outputs]: the weighted mean of the first 589
// feature frames times a seeded random [80,outputs] matrix. A row whose weights are all 0 comes
// out NaN (0/0).
void write_masked_embedding_stub(const std::filesystem::path& path, size_t outputs = 192,
                                 uint32_t seed = 13);

}  // namespace vellumio::testing
