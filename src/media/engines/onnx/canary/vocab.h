// The Canary vocabulary ("vocab.txt": "<token> <id>" a line, the id after the line's last
// space) and the nine-token task prompt built from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engines/engine_error.h"

namespace vellumio::engines {

// V2 models (more than 9,999 tokens) are the ones asked for inverse text normalisation.
enum class CanaryVariant { Flash, V2 };
std::string_view variant_name(CanaryVariant v);

struct CanaryVocabulary {
  std::unordered_map<std::string, int64_t> token_to_id;
  std::unordered_map<int64_t, std::string> id_to_token;
  int64_t eos_id = 0;  // "<|endoftext|>"

  // Lines are numbered from 1, blank ones included; a line without a space or with an id that
  // is not a signed 64-bit decimal is a config error naming it; "<|endoftext|>" is required.
  static EngineResult<CanaryVocabulary> parse(std::string_view text);

  CanaryVariant variant() const {
    return token_to_id.size() > 9'999 ? CanaryVariant::V2 : CanaryVariant::Flash;
  }

  // "<|startofcontext|>", "<|startoftranscript|>", "<|emo:undefined|>", "<|source|>",
  // "<|target|>", "<|pnc|>" or "<|nopnc|>", "<|itn|>" (V2 models only) or "<|noitn|>",
  // "<|notimestamp|>", "<|nodiarize|>"; the first token missing is a config error.
  EngineResult<std::vector<int64_t>> build_prompt(std::string_view source, std::string_view target,
                                                  bool punctuation,
                                                  bool inverse_text_normalization) const;
};

}  // namespace vellumio::engines
