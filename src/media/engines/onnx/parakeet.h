// The Parakeet engine: a token-and-duration transducer (TDT) on three ONNX networks. A
// preprocessor turns samples into mel features, an encoder turns them into frames of D
// values, and a decoder-and-joint network scores, for one frame, the last emitted token and
// two recurrent states, every token and every step length. Decoding is greedy: the best token
// is emitted unless it is the blank, and the frame index advances by the best step length.
//
// The networks are bound by their exact tensor names:
//   preprocessor  "waveforms" [B, N] f32, "waveforms_lens" [B] i64 → "features", "features_lens"
//   encoder       "audio_signal", "length" → "outputs" [B, D, T] f32, "encoded_lengths" [B] i64
//   joint         "encoder_outputs" [1, D, 1] f32, "targets" [1, 1] i32, "target_length" [1] i32,
//                 "input_states_1" [S1, 1, H1], "input_states_2" [S2, 1, H2]
//                 → "outputs" (after its leading axis: vocab_size token scores, then step
//                   scores), "output_states_1", "output_states_2"
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/decode/tokens.h"
#include "engines/engine_error.h"
#include "engines/ndarray.h"
#include "engines/onnx/session.h"

namespace vellumio::engines {

inline constexpr float TDT_FRAME_SECONDS = 0.08f;  // seconds per encoder frame
inline constexpr int MAX_SYMBOLS_PER_FRAME = 10;

// One decoded batch item. timestamps and durations have one entry per emission; tokens one per
// emitted id that lies inside the vocabulary.
struct TdtDecodeResult {
  std::string text;               // the joined token texts, cleaned (see clean_tdt_text)
  std::vector<float> timestamps;  // emission frame × 0.08 s
  std::vector<std::string> tokens;
  std::vector<float> durations;  // chosen step index × 0.08 s
};

// A token with its time span; `blank` when its text is empty or white space only.
struct TimedToken {
  std::string text;
  float start = 0.0f;
  float end = 0.0f;
  bool blank = false;
};

struct TimedWord {
  std::string text;
  float start = 0.0f;
  float end = 0.0f;
  std::vector<TimedToken> tokens;
};

// Whether the joint network's step scores are used: false only when ASR_ENGINES_TDT_DURATIONS
// is exactly "0", "off" or "false". Read once per process, on first use.
bool tdt_durations_enabled();

// Applies `\A\s|\s\B|(\s)\b` (Unicode white space and word characters): one white-space
// character at the start, before a non-word character or at the end goes; one before a word
// character becomes an ASCII space.
std::string clean_tdt_text(std::string_view joined);

// The time span of each token: its start, then its duration when positive (at least 0.08 s),
// else up to the next token's start (at least 0.08 s), at least 0.001 s in every case.
std::vector<TimedToken> timed_tokens(const TdtDecodeResult& decoded);
// Word marker or space at a token's start opens a new word; blank tokens are passed over.
std::vector<TimedWord> group_words(std::span<const TimedToken> tokens);
// The group's texts without their leading marker or space, joined and trimmed; the span of its
// first and last tokens.
TimedWord build_word(std::span<const TimedToken> group);

class ParakeetEngine {
 public:
  // Opens "encoder-model" and "decoder_joint-model" (int8 variants first) and "nemo128.onnx"
  // in `dir`, then "vocab.txt", which must hold "<blk>". A model file that cannot be opened is
  // the runtime's inference error; a vocabulary problem is an I/O error.
  static EngineResult<ParakeetEngine> load(const std::filesystem::path& dir);

  // Transcribes 16 kHz mono samples as one input: the cleaned text and one segment per word
  // (the segment list is always present). Logs nothing.
  // REQUIRES: one call at a time per engine.
  EngineResult<EngineTranscript> transcribe(std::span<const float> samples) const;

  // Decodes each item of `waveforms` ([B, N]) with its length; one result per item that has
  // both a length and an encoder output.
  EngineResult<std::vector<TdtDecodeResult>> decode_tdt(const Array2& waveforms,
                                                        std::span<const int64_t> lengths) const;

  size_t vocab_size() const { return vocab_size_; }
  uint32_t blank_idx() const { return blank_idx_; }

 private:
  ParakeetEngine(OnnxSession encoder, OnnxSession decoder_joint, OnnxSession preprocessor)
      : encoder_(std::move(encoder)),
        decoder_joint_(std::move(decoder_joint)),
        preprocessor_(std::move(preprocessor)) {}

  OnnxSession encoder_;
  OnnxSession decoder_joint_;
  OnnxSession preprocessor_;
  VocabTable vocab_;
  size_t vocab_size_ = 0;
  uint32_t blank_idx_ = 0;
};

}  // namespace vellumio::engines
