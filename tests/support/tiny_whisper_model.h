// Writes a whisper.cpp model with random weights for tests: the ggml file layout (magic, eleven
// header numbers, an 80 × 201 mel filter block, a vocabulary, then named tensors), English-only
// (51,864 ids), width 16, 2 heads, one layer each side, f16 matrices, about 2.4 MB. It decodes
// real audio end to end into meaningless text.
#pragma once

#include <filesystem>

namespace vellumio::testing {

void write_tiny_whisper_model(const std::filesystem::path& path, unsigned seed = 1);

// The same layout with other dimensions: width 384, 6 heads and 4 layers are those of the
// smallest real model (about 78 MB).
struct WhisperModelShape {
  int width = 16;
  int heads = 2;
  int layers = 1;
  // Spread of the random weights; wider models need a smaller one, or activations grow until
  // the decoder never finds an end and every pass runs to the text context's limit.
  float weight_spread = 0.2f;
};
void write_random_whisper_model(const std::filesystem::path& path, WhisperModelShape shape,
                                unsigned seed = 1);

}  // namespace vellumio::testing
