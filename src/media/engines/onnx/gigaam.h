// The GigaAM engine: a CTC model run once over 64-band log-mel features of the whole clip
// (20 ms Hann windows, 10 ms hop), decoded greedily. Text only, no timings.
//
// Model: "features" [1, 64, T] f32 and "feature_lengths" [1] i64 in; the first output,
// [1, T', V] log-probabilities, out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "engines/decode/tokens.h"
#include "engines/engine_error.h"
#include "engines/features/mel.h"
#include "engines/onnx/session.h"

namespace vellumio::engines {

class GigaAmEngine {
 public:
  // Opens "model" (its int8 variant first) and "vocab.txt" in `dir`; both must exist. The
  // blank is "<blk>", or the table's length when the vocabulary has none.
  static EngineResult<GigaAmEngine> load(const std::filesystem::path& dir);

  // Fewer samples than one window give "" without a run.
  // REQUIRES: one call at a time per engine.
  EngineResult<EngineTranscript> transcribe(std::span<const float> samples) const;

  int64_t blank_id() const { return blank_id_; }

 private:
  explicit GigaAmEngine(OnnxSession session) : session_(std::move(session)) {}

  OnnxSession session_;
  VocabTable vocab_;
  int64_t blank_id_ = 0;
  MelConfig mel_ = gigaam_mel_config();
};

}  // namespace vellumio::engines
