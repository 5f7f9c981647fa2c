// The Canary engine: a preprocessor, an encoder and an autoregressive decoder driven by a
// nine-token task prompt, with a per-layer cache ("decoder_mems") the decoder extends itself.
// Greedy decoding; text only, no timings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engines/engine_error.h"
#include "engines/onnx/canary/vocab.h"
#include "engines/onnx/session.h"

namespace vellumio::engines {

struct CanaryRunOptions {
  std::optional<std::string> source_language;  // absent: "en"
  std::optional<std::string> target_language;  // absent: the source language
  uint64_t max_sequence_length = 384;          // the whole sequence, prompt included
  bool punctuation = true;
  bool inverse_text_normalization = true;  // honoured by V2 models only
};

// Decodes greedily from `prompt` within `max_sequence_length` tokens and returns the text of
// the whole sequence (special "<|…|>" tokens left out, word markers as spaces, trimmed).
EngineResult<std::string> canary_greedy_decode(
    const OnnxSession& decoder, const Tensor& encoder_embeddings, const Tensor& encoder_mask,
    std::span<const int64_t> prompt, const CanaryVocabulary& vocab, uint64_t max_sequence_length);

class CanaryEngine {
 public:
  // Opens "nemo128.onnx", "encoder-model" and "decoder-model" (int8 variants first) and
  // "vocab.txt" in `dir`; a missing folder is "model not found".
  static EngineResult<CanaryEngine> load(const std::filesystem::path& dir);

  // REQUIRES: one call at a time per engine.
  EngineResult<EngineTranscript> transcribe(std::span<const float> samples,
                                            const CanaryRunOptions& options) const;

  CanaryVariant variant() const { return vocab_.variant(); }

 private:
  CanaryEngine(OnnxSession preprocessor, OnnxSession encoder, OnnxSession decoder,
               CanaryVocabulary vocab)
      : preprocessor_(std::move(preprocessor)),
        encoder_(std::move(encoder)),
        decoder_(std::move(decoder)),
        vocab_(std::move(vocab)) {}

  OnnxSession preprocessor_;
  OnnxSession encoder_;
  OnnxSession decoder_;
  CanaryVocabulary vocab_;
};

}  // namespace vellumio::engines
