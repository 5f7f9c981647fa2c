/*
 * Checks the path from raw samples to a speaker embedding: samples are quantized, turned into
 * feature frames and handed to the engine's embedder, whose answer is resized to 256 values and
 * scaled to unit length. Most tests replace the model with a scripted fake, so they pin down the
 * handling before and after the model call, including its error texts. The last test sends a tone
 * through ONNX stub models loaded from disk instead.
 */
#include "stt/diarization/span_embedding.h"

#include <gtest/gtest.h>

#include <cmath>

#include "stt/diarization_fakes.h"
#include "support/diarization_models.h"
#include "support/temp_dir.h"

namespace vellumio::stt {
namespace {

using testing::fake_engine;

float norm(const std::vector<float>& v) {
  float s = 0;
  for (float x : v) s += x * x;
  return std::sqrt(s);
}

// An engine whose embedder answers `values` and records the frames it was given.
DiarizationEngine answering(std::vector<float> values, size_t* frames = nullptr,
                            std::vector<float>* features = nullptr) {
  // Embedding never needs segmentation here, hence the null first model. The lambda copies the
  // pointers, not their targets, so the variables behind `frames` and `features` must outlive the
  // engine.
  return fake_engine(
      nullptr,
      [=](std::span<const float> f, size_t t, SpanTimes) -> ModelResult<std::vector<float>> {
        if (frames) *frames = t;
        if (features) features->assign(f.begin(), f.end());
        return values;
      });
}

std::vector<float> tone(size_t n, float amplitude) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i)
    x[i] = amplitude * std::sin(float(i) * 0.3f) + 0.01f * std::sin(float(i) * 0.017f);
  return x;
}

TEST(QuantizeSpan, SixteenBitPrecisionWithClamping) {
  const std::vector<float> in = {1.0f, -1.0f, 3.0f, -3.0f, 0.5f, 0.0f, 1e-6f};
  // The scale is 32767 but the divisor 32768, so 1.0 comes back just below one. Only input beyond
  // full scale reaches -1.0: -3.0 clamps to -32768. Fractions are dropped: 0.5 gives 16383.5, kept
  // as 16383. Dividing by a power of two is exact, so plain equality works.
  const std::vector<float> want = {
      32767.0f / 32768, -32767.0f / 32768, 32767.0f / 32768, -1.0f, 16383.0f / 32768, 0.0f, 0.0f};
  EXPECT_EQ(quantize_span(in), want);
}

TEST(EmbedAudioSpan, TooShortSpans) {
  size_t frames = 0;
  auto engine = answering(std::vector<float>(256, 1.0f), &frames);
  auto short_span = embed_audio_span(engine, std::vector<float>(399, 0.1f));
  ASSERT_FALSE(short_span);
  EXPECT_EQ(short_span.error().message(), "audio too short for Fbank extraction");
  auto one_frame = embed_audio_span(engine, std::vector<float>(400, 0.1f));
  ASSERT_TRUE(one_frame);
  EXPECT_EQ(frames, 1u);
  // A frame spans 400 samples and starts every 160, so 48000 samples give 1 + 47600 / 160 = 298
  // whole frames.
  auto three_seconds = embed_audio_span(engine, std::vector<float>(48000, 0.1f));
  EXPECT_EQ(frames, 298u);
}

TEST(EmbedAudioSpan, SamplesBeyondFullScaleGiveTheFeaturesOfFullScale) {
  std::vector<float> loud = tone(4000, 3.0f), full = tone(4000, 3.0f);
  // The lower bound lies slightly past -1 on purpose: -1.0 would quantize to -32767, while the
  // loud signal's negative peaks clamp to -32768.
  for (float& x : full) x = std::clamp(x, -1.0001f, 1.0f);
  std::vector<float> a, b;
  ASSERT_TRUE(embed_audio_span(answering(std::vector<float>(256, 1.0f), nullptr, &a), loud));
  ASSERT_TRUE(embed_audio_span(answering(std::vector<float>(256, 1.0f), nullptr, &b), full));
  // Two empty vectors would also compare equal, so this proves that the embedder was called with
  // features.
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, b);
}

TEST(EmbedAudioSpan, OutputLengthAndNormalisation) {
  struct Case {
    const char* name;
    std::vector<float> output;
    bool unit;
  } cases[] = {
      {"256 values are normalised", std::vector<float>(256, 2.0f), true},
      {"more than 256 are cut", std::vector<float>(300, 1.0f), true},
      {"192 are padded with zeros", std::vector<float>(192, 1.0f), true},
      {"all zeros stay zero", std::vector<float>(256, 0.0f), false},
      {"a tiny norm stays unnormalised", std::vector<float>(256, 1e-13f), false},
  };
  for (const Case& c : cases) {
    auto e = embed_audio_span(answering(c.output), std::vector<float>(8000, 0.2f));
    ASSERT_TRUE(e) << c.name;
    ASSERT_EQ(e->size(), 256u) << c.name;
    if (c.unit) {
      EXPECT_NEAR(norm(*e), 1.0f, 1e-5f) << c.name;
    } else {
      // Vectors with a norm near zero come back untouched, which avoids dividing by it. For 1e-13
      // the norm is 16 * 1e-13 = 1.6e-12.
      EXPECT_EQ(*e, std::vector<float>(256, c.output[0])) << c.name;
    }
    if (c.output.size() == 192) {
      for (size_t i = 192; i < 256; ++i) EXPECT_EQ((*e)[i], 0.0f) << c.name;
      EXPECT_NEAR((*e)[0], 1.0f / std::sqrt(192.0f), 1e-6f);
    }
  }
}

TEST(EmbedAudioSpan, ModelFailures) {
  struct Case {
    ModelStep step;
    const char* want;
  } cases[] = {
      {ModelStep::Input, "embedding input shape: bad"},
      {ModelStep::Tensor, "embedding input tensor: bad"},
      {ModelStep::Inference, "embedding inference: bad"},
      {ModelStep::Output, "embedding output: bad"},
  };
  for (const Case& c : cases) {
    // The step is captured by value, and the expected prefix depends on it alone; the model's own
    // text, "bad", follows the colon.
    auto engine = fake_engine(nullptr,
                              [step = c.step](std::span<const float>, size_t,
                                              SpanTimes) -> ModelResult<std::vector<float>> {
                                return std::unexpected(ModelFailure{step, "bad"});
                              });
    auto e = embed_audio_span(engine, std::vector<float>(1000, 0.1f));
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message(), c.want);
  }
}

TEST(EmbedAudioSpan, ThroughTheOnnxStubs) {
  vellumio::testing::TempDir dir;
  vellumio::testing::write_segmentation_stub(dir / "seg.onnx");
  vellumio::testing::write_embedding_stub(dir / "emb.onnx");
  vellumio::testing::write_embedding_stub(dir / "emb192.onnx", 192);
  for (const char* name : {"emb.onnx", "emb192.onnx"}) {
    auto engine = DiarizationEngine::load(dir / "seg.onnx", dir / name);
    ASSERT_TRUE(engine) << engine.error().message();
    auto e = embed_audio_span(*engine, tone(24000, 0.4f));
    ASSERT_TRUE(e) << e.error().message();
    ASSERT_EQ(e->size(), 256u);
    EXPECT_NEAR(norm(*e), 1.0f, 1e-5f);
    // The conversion to std::string makes this compare characters; two `const char*` would compare
    // addresses.
    if (std::string(name) == "emb192.onnx") {
      for (size_t i = 192; i < 256; ++i) EXPECT_EQ((*e)[i], 0.0f);
    }
  }
}

}  // namespace
}  // namespace vellumio::stt
