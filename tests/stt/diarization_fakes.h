// Model fakes for the diarization engine: segmentation answering with hand-built logits, and
// embedders computed from the span's times or features. Oracles answer from a fixture's truth.
#pragma once

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "stt/diarization/community1/masked_embedder.h"
#include "stt/diarization/engine.h"
#include "support/diarization_fixture.h"

namespace vellumio::stt::testing {

// One-hot logits [1, frames, 7] with the given class per frame.
inline ModelOutput one_hot_frames(const std::vector<int>& classes) {
  ModelOutput o;
  o.shape = {1, int64_t(classes.size()), 7};
  o.values.assign(classes.size() * 7, 0.0f);
  for (size_t f = 0; f < classes.size(); ++f) o.values[f * 7 + size_t(classes[f])] = 1.0f;
  return o;
}

// Answers every call with `answer(batch, starts)`; counts the calls.
class FakeSegmentation final : public SegmentationModel {
 public:
  using Answer =
      std::function<ModelResult<ModelOutput>(std::span<const float>, std::span<const uint64_t>)>;
  FakeSegmentation(Answer a, std::shared_ptr<std::atomic<int>> calls)
      : answer_(std::move(a)), calls_(std::move(calls)) {}
  ModelResult<ModelOutput> run(std::span<const float> batch,
                               std::span<const uint64_t> starts) const override {
    ++*calls_;
    return answer_(batch, starts);
  }

 private:
  Answer answer_;
  std::shared_ptr<std::atomic<int>> calls_;
};

class FakeEmbedder final : public SpanEmbedder {
 public:
  using Answer =
      std::function<ModelResult<std::vector<float>>(std::span<const float>, size_t, SpanTimes)>;
  explicit FakeEmbedder(Answer a) : answer_(std::move(a)) {}
  ModelResult<std::vector<float>> embed(std::span<const float> features, size_t frames,
                                        SpanTimes times) const override {
    return answer_(features, frames, times);
  }

 private:
  Answer answer_;
};

inline DiarizationEngine fake_engine(FakeSegmentation::Answer seg, FakeEmbedder::Answer emb,
                                     std::shared_ptr<std::atomic<int>> calls = nullptr) {
  if (!calls) calls = std::make_shared<std::atomic<int>>(0);
  return DiarizationEngine(std::make_unique<FakeSegmentation>(std::move(seg), std::move(calls)),
                           std::make_unique<FakeEmbedder>(std::move(emb)));
}

// Answers every batch with `answer(batch)`; records each call's slots and features.
class FakeMaskedEmbedder final : public MaskedEmbedder {
 public:
  using Answer = std::function<ModelResult<ModelOutput>(std::span<const EmbeddingRequest>)>;
  struct Call {
    std::vector<size_t> slots;
    std::vector<const std::vector<float>*> features;
  };
  FakeMaskedEmbedder(Answer a, std::shared_ptr<std::vector<Call>> calls)
      : answer_(std::move(a)), calls_(std::move(calls)) {}
  ModelResult<ModelOutput> embed(std::span<const EmbeddingRequest> batch) const override {
    Call c;
    for (const auto& r : batch) {
      c.slots.push_back(r.slot);
      c.features.push_back(r.features.get());
    }
    if (calls_) calls_->push_back(std::move(c));
    return answer_(batch);
  }

 private:
  Answer answer_;
  std::shared_ptr<std::vector<Call>> calls_;
};

// Rows [B, D] from the slot of each request.
inline FakeMaskedEmbedder::Answer masked_from_slot(
    std::function<std::vector<float>(size_t slot)> row) {
  return
      [row = std::move(row)](std::span<const EmbeddingRequest> batch) -> ModelResult<ModelOutput> {
        ModelOutput o;
        for (const auto& r : batch) {
          const std::vector<float> v = row(r.slot);
          o.values.insert(o.values.end(), v.begin(), v.end());
          o.shape = {int64_t(batch.size()), int64_t(v.size())};
        }
        return o;
      };
}

inline DiarizationEngine fake_community1_engine(
    FakeSegmentation::Answer seg, FakeMaskedEmbedder::Answer masked,
    std::shared_ptr<std::vector<FakeMaskedEmbedder::Call>> calls = nullptr) {
  return DiarizationEngine(
      std::make_unique<FakeSegmentation>(std::move(seg), std::make_shared<std::atomic<int>>(0)),
      std::make_unique<FakeEmbedder>(
          [](std::span<const float>, size_t, SpanTimes) -> ModelResult<std::vector<float>> {
            return std::unexpected(ModelFailure{ModelStep::Inference, "not used"});
          }),
      std::make_unique<FakeMaskedEmbedder>(std::move(masked), std::move(calls)));
}

// Segmentation from the truth: in each window's frame, the speaker talking at the frame's
// centre is local speaker 0 for "A" and 1 for "B".
inline FakeSegmentation::Answer oracle_segmentation(const vellumio::testing::Conversation& c) {
  return
      [&c](std::span<const float>, std::span<const uint64_t> starts) -> ModelResult<ModelOutput> {
        ModelOutput o;
        o.shape = {int64_t(starts.size()), 589, 7};
        o.values.assign(starts.size() * 589 * 7, 0.0f);
        for (size_t b = 0; b < starts.size(); ++b) {
          for (size_t f = 0; f < 589; ++f) {
            const uint64_t centre = starts[b] + 721 + 270 * f + 135;
            bool a = false, bb = false;
            for (size_t t = 0; t < c.truth.size(); ++t) {
              const auto [begin, end] = c.truth_samples[t];
              if (centre >= begin && centre < end) (c.truth[t].speaker == "A" ? a : bb) = true;
            }
            const int cls = a && bb ? 4 : a ? 1 : bb ? 2 : 0;
            o.values[(b * 589 + f) * 7 + size_t(cls)] = 1.0f;
          }
        }
        return o;
      };
}

// A voice: a fixed dense random unit direction per speaker.
inline const std::vector<float>& voice_direction(size_t speaker) {
  static const std::vector<std::vector<float>> voices = [] {
    std::vector<std::vector<float>> v(2, std::vector<float>(256));
    std::mt19937 rng(101);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    for (auto& d : v) {
      float sum = 0;
      for (float& x : d) {
        x = gauss(rng);
        sum += x * x;
      }
      for (float& x : d) x /= std::sqrt(sum);
    }
    return v;
  }();
  return voices[speaker];
}

// An embedding from the truth: the direction of the speaker who talks most in the span, with
// a little noise seeded by the span's times.
inline FakeEmbedder::Answer oracle_embedder(const vellumio::testing::Conversation& c) {
  return [&c](std::span<const float>, size_t, SpanTimes t) -> ModelResult<std::vector<float>> {
    uint64_t a = 0, b = 0;
    for (const auto& turn : c.truth) {
      const uint64_t lo = std::max(turn.start_ms, t.start_ms);
      const uint64_t hi = std::min(turn.end_ms, t.end_ms);
      if (hi > lo) (turn.speaker == "A" ? a : b) += hi - lo;
    }
    std::mt19937 rng(uint32_t(t.start_ms * 7919 + t.end_ms));
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> e(256);
    for (float& x : e) x = noise(rng);
    if (a + b > 0) {
      const std::vector<float>& v = voice_direction(a >= b ? 0 : 1);
      for (size_t i = 0; i < e.size(); ++i) e[i] += v[i];
    }
    return e;
  };
}

// A masked embedding from the truth: the voice of the slot's local speaker (0 is "A", 1 is
// "B", as oracle_segmentation answers), with a little noise seeded by the slot.
inline FakeMaskedEmbedder::Answer oracle_masked_embedder() {
  return masked_from_slot([](size_t slot) {
    std::mt19937 rng(uint32_t(slot * 7919 + 1));
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> e = voice_direction(slot % 3 == 1 ? 1 : 0);
    for (float& x : e) x += noise(rng);
    return e;
  });
}

}  // namespace vellumio::stt::testing
