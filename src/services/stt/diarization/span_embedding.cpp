/*
 * Turns one span of audio into a speaker embedding: samples are reduced to 16-bit precision,
 * converted to filterbank features, passed to the model, and the result is fitted to a fixed width
 * and scaled to unit length. A model failure is returned with a prefix naming its step.
 */
#include "stt/diarization/span_embedding.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "stt/diarization/fbank.h"

namespace vellumio::stt {
namespace {

constexpr float kFbankFloor = 1e-10f;
// Near-silent output with a norm at or below this is returned unscaled, avoiding division by zero.
constexpr float kNormGuard = 1e-10f;

}  // namespace

std::vector<float> quantize_span(std::span<const float> span) {
  std::vector<float> out(span.size());
  for (size_t i = 0; i < span.size(); ++i) {
    float y = span[i] * 32767.0f;
    y = std::clamp(y, -32768.0f, 32767.0f);  // NaN stays NaN and becomes 0 below
    // NaN is caught before the cast, which would be undefined for it. An input of 1.0 gives 32767
    // / 32768, just under one.
    const int16_t q = std::isnan(y) ? int16_t(0) : int16_t(std::trunc(y));
    out[i] = float(q) / 32768.0f;
  }
  return out;
}

Result<std::vector<float>> embed_audio_span(const DiarizationEngine& engine,
                                            std::span<const float> span, SpanTimes times) {
  Fbank fb;
  {
    const std::vector<float> q = quantize_span(span);
    fb = compute_fbank(q, kFbankFloor, /*subtract_mean=*/true, /*mel_triangles=*/false);
  }
  if (fb.frames == 0) return fail("audio too short for Fbank extraction");

  auto r = engine.embedding().embed(fb.features, fb.frames, times);
  fb = {};
  if (!r) {
    std::string_view prefix = "embedding inference: ";
    switch (r.error().step) {
      case ModelStep::Input:
        prefix = "embedding input shape: ";
        break;
      case ModelStep::Tensor:
        prefix = "embedding input tensor: ";
        break;
      case ModelStep::Inference:
        prefix = "embedding inference: ";
        break;
      case ModelStep::Output:
        prefix = "embedding output: ";
        break;
    }
    return fail("{}{}", prefix, r.error().text);
  }
  std::vector<float> e = std::move(*r);
  // Resizing precedes the norm, so a longer output has unit length over the 256 values kept.
  e.resize(kSpanEmbeddingWidth, 0.0f);
  float sum = 0.0f;
  for (float x : e) sum += x * x;
  const float norm = std::sqrt(sum);
  if (norm > kNormGuard) {
    for (float& x : e) x /= norm;
  }
  return e;
}

}  // namespace vellumio::stt
