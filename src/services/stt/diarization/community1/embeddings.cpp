/*
 * Builds the two inputs of the masked embedding model and files its output rows by slot. The
 * features depend on the chunk alone and the weights on the speaker, so requests of one chunk can
 * share one feature buffer. A collected batch is checked in full before the model runs, and the
 * table is written only after the output shape has passed too. Nothing is kept between calls.
 */
#include "stt/diarization/community1/embeddings.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>

#include "stt/diarization/fbank.h"
#include "stt/diarization/segmentation.h"

namespace vellumio::stt {
namespace {

constexpr float kFbankFloor = 1.1920929e-07f;
constexpr float kPcmScale = 32768.0f;
constexpr size_t kFeatureValues = kChunkFbankFrames * kFbankMelBins;
constexpr std::string_view kShapeError = "ShapeError/IncompatibleShape: incompatible shapes";

}  // namespace

std::shared_ptr<const std::vector<float>> chunk_features(std::span<const float> samples,
                                                         uint64_t start) {
  std::vector<float> x(kSegmentationWindow, 0.0f);
  // Without this test the unsigned subtraction below would wrap for a start past the end. With
  // 200,000 samples and start 48,000, 152,000 are copied and the last 8,000 stay zero.
  if (start < samples.size()) {
    const size_t len = std::min<uint64_t>(kSegmentationWindow, samples.size() - start);
    for (size_t i = 0; i < len; ++i) x[i] = samples[size_t(start) + i] * kPcmScale;
  }
  Fbank f = compute_fbank(x, kFbankFloor, false, true);
  std::vector<float>& v = f.features;
  // Summed in double so that adding up hundreds of frames loses little precision; only the
  // finished mean is narrowed to float.
  std::vector<double> mean(kFbankMelBins, 0.0);
  for (size_t t = 0; t < f.frames; ++t) {
    for (size_t b = 0; b < kFbankMelBins; ++b) mean[b] += v[t * kFbankMelBins + b];
  }
  for (double& m : mean) m /= double(std::max<size_t>(f.frames, 1));
  for (size_t t = 0; t < f.frames; ++t) {
    for (size_t b = 0; b < kFbankMelBins; ++b) v[t * kFbankMelBins + b] -= float(mean[b]);
  }
  return std::make_shared<const std::vector<float>>(std::move(v));
}

std::vector<float> speaker_weights(std::span<const uint8_t> chunk_activity, size_t speaker) {
  std::vector<float> full(kFramesPerChunk), clean(kFramesPerChunk);
  float clean_sum = 0.0f;
  for (size_t f = 0; f < kFramesPerChunk; ++f) {
    const uint8_t* fl = chunk_activity.data() + f * kLocalSpeakers;
    full[f] = fl[speaker] ? 1.0f : 0.0f;
    // The three flags add up as int: 1 + 1 + 0 gives 2, an overlapped frame, so its weight is 0.
    clean[f] = fl[0] + fl[1] + fl[2] > 1 ? 0.0f : full[f];
    clean_sum += clean[f];
  }
  // The limit is strict: two overlap-free frames still select the full mask, three select the
  // clean one.
  return clean_sum > 2.0f ? clean : full;
}

Status embed_community1_batch(const MaskedEmbedder& model, std::vector<EmbeddingRequest>& batch,
                              EmbeddingTable& table) {
  if (batch.empty()) return {};
  for (const EmbeddingRequest& r : batch) {
    if (!r.features || r.features->size() != kFeatureValues)
      return fail("embedding fbank: {}", kShapeError);
  }
  for (const EmbeddingRequest& r : batch) {
    if (r.weights.size() != kFramesPerChunk) return fail("embedding weights: {}", kShapeError);
  }
  // Slots index the table unchecked once the model has answered, so a bad one must be refused
  // here.
  for (const EmbeddingRequest& r : batch) {
    if (r.slot >= table.size())
      return fail("embedding slot {} outside a table of {}", r.slot, table.size());
  }

  auto out = model.embed(batch);
  if (!out) {
    const ModelFailure& e = out.error();
    switch (e.step) {
      case ModelStep::Input:
        return fail("embedding fbank: {}", e.text);
      case ModelStep::Tensor:
        return fail("{}", e.text);
      case ModelStep::Inference:
        return fail("embedding inference: {}", e.text);
      case ModelStep::Output:
        return fail("embedding output: {}", e.text);
    }
  }
  const ModelOutput& o = *out;
  const size_t B = batch.size();
  // Rows are read by position; an output with fewer rows or values than the batch needs is
  // refused instead of being read past its end.
  if (o.shape.size() != 2 || o.shape[0] != int64_t(B) || o.shape[1] < 0 ||
      o.values.size() < B * size_t(o.shape[1]))
    return fail("embedding output: unexpected shape [{}]", fmt::join(o.shape, ", "));
  const size_t D = size_t(o.shape[1]);

  for (size_t j = 0; j < B; ++j) {
    const auto row = std::span(o.values).subspan(j * D, D);
    // One non-finite value drops the whole row, while the other rows of the batch are still
    // stored.
    if (std::any_of(row.begin(), row.end(), [](float x) { return !std::isfinite(x); })) continue;
    table[batch[j].slot] = std::vector<float>(row.begin(), row.end());
  }
  // Also releases the requests' hold on their feature buffers. The caller refills the same vector
  // for its next batch.
  batch.clear();
  return {};
}

}  // namespace vellumio::stt
