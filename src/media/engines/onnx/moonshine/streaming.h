// The streaming Moonshine engine: five ONNX components (an audio frontend that carries its own
// state from chunk to chunk, an encoder, an adapter that turns encoder frames into decoder
// memory, a cross-attention projector and a decoder with self- and cross-attention caches),
// with the model's dimensions in "streaming_config.json" and its token texts in
// "tokenizer.bin". One call feeds a clip to the frontend in 80 ms chunks, encodes everything
// once and decodes greedily; nothing carries over from one call to the next. Text only.
//
// "tokenizer.bin": entries without a header, entry i being the bytes of token i. A first byte
// of 0 is an empty token; 1-127 is the length of the bytes that follow; 128-255 starts a
// two-byte length (next byte × 128 + first byte − 128) before the bytes. An entry cut short by
// the end of the file ends the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engines/engine_error.h"
#include "engines/onnx/session.h"

namespace vellumio::engines {

// The model's dimensions and special tokens. A key counts only when it holds a JSON integer
// in the signed 64-bit range; negative values have no meaning and count as absent.
struct StreamingConfig {
  size_t max_seq_len = 448;  // also when the file says 0
  size_t encoder_dim = 0;
  size_t decoder_dim = 0;
  size_t depth = 0;  // layers: the first dimension of every cache; 16 frames of left context each
  size_t nheads = 0;
  size_t head_dim = 0;
  size_t vocab_size = 0;
  size_t bos_id = 0;
  size_t eos_id = 0;
  size_t frame_len = 0;        // geometry no step reads
  size_t total_lookahead = 0;  // geometry no step reads
  size_t d_model_frontend = 0;
  size_t c1 = 0;
  size_t c2 = 0;  // geometry no step reads
};

// Which precision of a component file to prefer.
enum class QuantVariant { None, Fp16, Int8 };

// Parses "streaming_config.json"; invalid JSON is a config error with the reader's message
// (ending " at line L column C"), and depth, decoder_dim and vocab_size must be non-zero.
EngineResult<StreamingConfig> parse_streaming_config(std::string_view json_text);

// Parses "tokenizer.bin" (see above); an empty table is "No tokens found in tokenizer.bin".
EngineResult<std::vector<std::string>> parse_streaming_tokens(std::string_view bytes);

// Opens the first of "{name}.{p}.ort", "{name}.ort", "{name}.{p}.onnx", "{name}.onnx" (p the
// precision's infix; without one the two plain names) that exists in `dir`, limited to
// `threads` intra-op threads. A file the runtime refuses is final; none found is "model not
// found" naming the first candidate.
EngineResult<OnnxSession> load_streaming_component(const std::filesystem::path& dir,
                                                   QuantVariant precision, unsigned threads,
                                                   std::string_view name);

class MoonshineStreamingEngine {
 public:
  static EngineResult<MoonshineStreamingEngine> load(const std::filesystem::path& dir);

  // The text of a clip of 16 kHz mono samples; the transcript has no segments.
  // REQUIRES: one call at a time per engine.
  EngineResult<EngineTranscript> transcribe(std::span<const float> samples) const;
  // The generated ids, without the start token and the end token.
  EngineResult<std::vector<int64_t>> generate_tokens(std::span<const float> samples) const;
  // The text of `ids`: their bytes (markers such as "<|endoftext|>", empty tokens and ids
  // outside the table add nothing) decoded as UTF-8 with U+FFFD for ill-formed sequences, word
  // markers as spaces, trimmed.
  std::string ids_to_text(std::span<const int64_t> ids) const;

  const StreamingConfig& config() const { return config_; }

 private:
  struct State;
  MoonshineStreamingEngine(std::vector<OnnxSession> sessions, StreamingConfig config,
                           std::vector<std::string> tokens);
  EngineResult<void> compute_cross_kv(State& state) const;

  OnnxSession frontend_, encoder_, adapter_, cross_kv_, decoder_kv_;
  std::vector<std::string> tokens_;
  StreamingConfig config_;
};

}  // namespace vellumio::engines
