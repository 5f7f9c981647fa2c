// The SenseVoice engine: CTC models decoded from one forward pass over stacked, normalised
// filter-bank features. A standard model takes the features, their length, a language prompt
// id and a text-normalisation prompt id, and its first four decoded tokens are the prompt; a
// Nano model takes the features alone and stores its vocabulary in base64.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/decode/tokens.h"
#include "engines/engine_error.h"
#include "engines/onnx/session.h"

namespace vellumio::engines {

class SenseVoiceEngine {
 public:
  // Opens "model" (its int8 variant first) and "tokens.txt" in `dir` and reads the model's
  // parameters from its metadata. Models whose inputs, outputs, stacking or normalisation
  // values the engine cannot use are refused here with a config error.
  static EngineResult<SenseVoiceEngine> load(const std::filesystem::path& dir);

  // `language` is "" (id 0) or a key of the language table; `use_itn` picks the model's
  // text-normalisation prompt. Audio too short for one stacked frame gives "" without a run.
  // REQUIRES: one call at a time per engine.
  EngineResult<EngineTranscript> transcribe(std::span<const float> samples,
                                            std::string_view language, bool use_itn) const;

  bool is_nano() const { return is_nano_; }

 private:
  explicit SenseVoiceEngine(OnnxSession session) : session_(std::move(session)) {}

  OnnxSession session_;
  std::vector<std::string> input_names_;
  std::string output_name_;
  std::map<std::string, int32_t> languages_;
  std::vector<float> neg_mean_;
  std::vector<float> inv_stddev_;
  size_t lfr_window_size_ = 7;
  size_t lfr_window_shift_ = 6;
  int32_t blank_id_ = 0;
  int32_t with_itn_ = 14;
  int32_t without_itn_ = 15;
  bool normalize_samples_ = false;
  bool is_nano_ = false;
  TokenMap tokens_;
};

}  // namespace vellumio::engines
