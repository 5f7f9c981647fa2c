// One speaker embedding for one span of 16 kHz audio: 256 values of unit length that
// characterise the voice in the span. Synchronous; keeps nothing between calls.
#pragma once

#include <span>
#include <vector>

#include "stt/diarization/engine.h"
#include "util/error.h"

namespace vellumio::stt {

inline constexpr size_t kSpanEmbeddingWidth = 256;

// Each sample at 16-bit precision: x × 32767 clamped to [-32768, 32767], truncated toward
// zero, divided by 32768.
std::vector<float> quantize_span(std::span<const float> span);

// Quantises the span, takes mean-removed log-mel features (floor 1e-10) and runs the
// engine's embedding model; the output is cut or zero-padded to 256 values and normalised
// unless its norm is at most 1e-10. Errors: "audio too short for Fbank extraction" (fewer than
// 400 samples), "embedding input shape: ", "embedding input tensor: ", "embedding inference: ",
// "embedding output: " followed by the underlying text. `times` only reach the model.
Result<std::vector<float>> embed_audio_span(const DiarizationEngine& engine,
                                            std::span<const float> span, SpanTimes times = {});

}  // namespace vellumio::stt
