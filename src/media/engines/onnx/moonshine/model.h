// The batch Moonshine engine: an encoder over the raw samples and a merged decoder that
// predicts one token per run, keeping its attention keys and values in a cache between runs
// (self-attention entries from every run, cross-attention entries from the first). Token
// texts come from the model's "tokenizer.json". Text only, no timings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engines/engine_error.h"
#include "engines/onnx/session.h"

namespace vellumio::engines {

// The token texts and special ids of a "tokenizer.json": "model" → "vocab" (text → id; members
// whose value is not a non-negative integer are skipped) and the "added_tokens" marked special.
// Ids keep their low 32 bits.
struct MoonshineVocabulary {
  std::unordered_map<uint32_t, std::string> id_to_token;
  std::vector<uint32_t> special_token_ids;
};
// Invalid JSON is a config error with the reader's message; no usable vocabulary is "No
// vocabulary found in tokenizer.json".
EngineResult<MoonshineVocabulary> parse_moonshine_tokenizer(std::string_view json_text);

class MoonshineEngine {
 public:
  // Opens "encoder_model" and "decoder_model_merged" (int8 variants first) and
  // "tokenizer.json" in `dir`; each must exist.
  static EngineResult<MoonshineEngine> load(const std::filesystem::path& dir);

  // The text of a clip of 0.1 s to 64 s, within the variant's tokens per second.
  // REQUIRES: one call at a time per engine.
  EngineResult<EngineTranscript> transcribe(std::span<const float> samples) const;
  // The ids of at most `max_length` decoder runs: the start id 1 first, the end id 2 last when
  // the decoder chose it.
  EngineResult<std::vector<int64_t>> generate(std::span<const float> samples,
                                              size_t max_length) const;
  // Special ids and unknown ids add nothing; "<0xHH>" pieces add one byte; word markers are
  // spaces; one leading space goes.
  std::string ids_to_text(std::span<const int64_t> ids) const;

  unsigned variant() const { return variant_; }

 private:
  MoonshineEngine(OnnxSession encoder, OnnxSession decoder)
      : encoder_(std::move(encoder)), decoder_(std::move(decoder)) {}

  OnnxSession encoder_;
  OnnxSession decoder_;
  std::vector<std::string> encoder_inputs_;
  std::vector<std::string> decoder_inputs_;
  MoonshineVocabulary vocab_;
  unsigned variant_ = 7;
};

}  // namespace vellumio::engines
