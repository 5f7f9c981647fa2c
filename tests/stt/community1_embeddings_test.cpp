// Community-1 embedding batches, chunk features and speaker weights.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "stt/diarization/community1/embeddings.h"
#include "stt/diarization/segmentation.h"
#include "stt/diarization_fakes.h"

namespace vellumio::stt {
namespace {

using testing::FakeMaskedEmbedder;
using testing::masked_from_slot;

// Builds one chunk's feature buffer, filled with a single value. It is sized kChunkFbankFrames *
// 80, the length the batch accepts. The shared pointer lets several requests of one chunk hold the
// same buffer.
std::shared_ptr<const std::vector<float>> features(float v = 0.5f) {
  return std::make_shared<const std::vector<float>>(kChunkFbankFrames * 80, v);
}

// All weights are 1, one per frame of the chunk; a vector of another length is rejected by the
// batch, as the "weights" case below shows.
EmbeddingRequest request(std::shared_ptr<const std::vector<float>> f, size_t slot) {
  return {std::move(f), slot, std::vector<float>(kFramesPerChunk, 1.0f)};
}

// The slot number is the row's first value, so a row stored under the wrong slot fails the
// comparison.
std::vector<float> row_for(size_t slot) { return {float(slot), 1.0f, 2.0f}; }

TEST(EmbedCommunity1Batch, AnEmptyBatchRunsNothing) {
  auto calls = std::make_shared<std::vector<FakeMaskedEmbedder::Call>>();
  FakeMaskedEmbedder model(masked_from_slot(row_for), calls);
  std::vector<EmbeddingRequest> batch;
  EmbeddingTable table(6);
  ASSERT_TRUE(embed_community1_batch(model, batch, table));
  EXPECT_TRUE(calls->empty());
}

TEST(EmbedCommunity1Batch, SixteenRequestsOfSixChunksRunOnceAndEmptyTheBatch) {
  auto calls = std::make_shared<std::vector<FakeMaskedEmbedder::Call>>();
  FakeMaskedEmbedder model(masked_from_slot(row_for), calls);
  std::vector<EmbeddingRequest> batch;
  // Reserved up front so that the capacity check after the run shows the batch was emptied without
  // giving up its storage.
  batch.reserve(16);
  // Chunks 0..5 with 3, 3, 3, 3, 2 and 2 speakers; one feature buffer per chunk.
  const size_t per_chunk[] = {3, 3, 3, 3, 2, 2};
  // Slots are chunk * 3 + speaker, so the two-speaker chunks 4 and 5 leave slots 14 and 17 without
  // a request.
  for (size_t w = 0; w < 6; ++w) {
    auto f = features(float(w));
    for (size_t k = 0; k < per_chunk[w]; ++k) batch.push_back(request(f, w * 3 + k));
  }
  ASSERT_EQ(batch.size(), 16u);
  // Taken before the run, because the batch is empty afterwards and batch[0] no longer exists. The
  // pointer is only compared, never read through.
  const auto* first_features = batch[0].features.get();
  EmbeddingTable table(18);
  ASSERT_TRUE(embed_community1_batch(model, batch, table));
  ASSERT_EQ(calls->size(), 1u);
  EXPECT_EQ((*calls)[0].slots.size(), 16u);
  EXPECT_EQ((*calls)[0].features[1], first_features);  // shared within a chunk
  EXPECT_TRUE(batch.empty());
  EXPECT_GE(batch.capacity(), 16u);
  for (size_t w = 0; w < 6; ++w) {
    for (size_t k = 0; k < 3; ++k) {
      const size_t slot = w * 3 + k;
      if (k < per_chunk[w]) {
        ASSERT_TRUE(table[slot]) << slot;
        EXPECT_EQ(*table[slot], row_for(slot));
      } else {
        EXPECT_FALSE(table[slot]) << slot;
      }
    }
  }
}

TEST(EmbedCommunity1Batch, ANonFiniteRowLeavesItsSlotEmpty) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The bad value sits in the middle of one row and at the start of the other, so a check of a
  // single position would not catch both. Slots 0 and 3 stay finite to show that their neighbours
  // do not affect them.
  FakeMaskedEmbedder model(masked_from_slot([&](size_t slot) -> std::vector<float> {
                             if (slot == 1) return {0.0f, nan, 1.0f};
                             if (slot == 2) return {inf, 0.0f, 1.0f};
                             return row_for(slot);
                           }),
                           nullptr);
  auto f = features();
  std::vector<EmbeddingRequest> batch = {request(f, 0), request(f, 1), request(f, 2),
                                         request(f, 3)};
  EmbeddingTable table(6);
  table[1] = std::vector<float>{9.0f};  // an earlier value stays: nothing replaces it
  // A non-finite row is not an error: the call still succeeds and only that row is skipped.
  ASSERT_TRUE(embed_community1_batch(model, batch, table));
  EXPECT_EQ(table[0], row_for(0));
  EXPECT_EQ(table[1], std::vector<float>{9.0f});
  EXPECT_FALSE(table[2]);
  EXPECT_EQ(table[3], row_for(3));
}

TEST(EmbedCommunity1Batch, AFailureLeavesTableAndBatchAsTheyWere) {
  struct Case {
    const char* name;
    ModelResult<ModelOutput> answer;
    size_t feature_values;
    size_t weights;
    std::string message;
  };
  // Wraps a failure of the given step with a fixed text, so the cases can check which prefix each
  // step adds; a Tensor failure passes its text on unchanged.
  const auto bad = [](ModelStep s) {
    return ModelResult<ModelOutput>(std::unexpected(ModelFailure{s, "boom"}));
  };
  const ModelOutput fine{{2, 3}, std::vector<float>(6, 1.0f)};
  // The shape promises 2 * 3 = 6 values but only 5 are there, so the value count has to be checked
  // as well as the shape.
  const ModelOutput short_output{{2, 3}, std::vector<float>(5, 1.0f)};
  const std::string shape = "ShapeError/IncompatibleShape: incompatible shapes";
  // The first two cases pair a valid model answer with a wrong input length, so their errors can
  // only come from the checks on the requests.
  const std::vector<Case> cases = {
      {"features", fine, 997 * 80, kFramesPerChunk, "embedding fbank: " + shape},
      {"weights", fine, 998 * 80, 588, "embedding weights: " + shape},
      {"tensor", bad(ModelStep::Tensor), 998 * 80, kFramesPerChunk, "boom"},
      {"inference", bad(ModelStep::Inference), 998 * 80, kFramesPerChunk,
       "embedding inference: boom"},
      {"output", bad(ModelStep::Output), 998 * 80, kFramesPerChunk, "embedding output: boom"},
      {"short output", short_output, 998 * 80, kFramesPerChunk,
       "embedding output: unexpected shape [2, 3]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto calls = std::make_shared<std::vector<FakeMaskedEmbedder::Call>>();
    FakeMaskedEmbedder model([&](std::span<const EmbeddingRequest>) { return c.answer; }, calls);
    auto f = std::make_shared<const std::vector<float>>(c.feature_values, 0.0f);
    // One request targets an empty slot and the other, slot 4, a filled one, so the table
    // comparison would reveal a new entry as well as an overwritten one.
    std::vector<EmbeddingRequest> batch = {
        {f, 0, std::vector<float>(c.weights, 1.0f)},
        {f, 4, std::vector<float>(c.weights, 1.0f)},
    };
    EmbeddingTable table(6);
    table[4] = std::vector<float>{7.0f};
    const EmbeddingTable before = table;
    auto r = embed_community1_batch(model, batch, table);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(table, before);
    EXPECT_EQ(batch.size(), 2u);
  }
}

// Flags of one chunk: speaker k active on the given frames.
std::vector<uint8_t> chunk_flags(const std::vector<std::pair<size_t, std::vector<size_t>>>& on) {
  // Flags are stored frame by frame, three speakers each: speaker 1 in frame 12 is index 12 * 3 +
  // 1 = 37.
  std::vector<uint8_t> a(kFramesPerChunk * 3, 0);
  for (const auto& [k, frames] : on) {
    for (size_t f : frames) a[f * 3 + k] = 1;
  }
  return a;
}

TEST(SpeakerWeights, CleanColumnOnlyWhenItHoldsMoreThanTwoFrames) {
  // Speaker 0 in frames 10..14; speaker 1 overlaps it in 12, 13, 14 (clean sum 2) or only in
  // 14 (clean sum 4, then the frames 12, 13 are free again).
  const auto overlapped = chunk_flags({{0, {10, 11, 12, 13, 14}}, {1, {12, 13, 14}}});
  const auto mostly_clean = chunk_flags({{0, {10, 11, 12, 13, 14}}, {1, {14}}});
  std::vector<float> full(kFramesPerChunk, 0.0f), clean(kFramesPerChunk, 0.0f);
  for (size_t f = 10; f <= 14; ++f) full[f] = 1.0f;
  clean = full;
  clean[14] = 0.0f;
  // Only frames 10 and 11 are free of overlap. A sum of 2 is not more than 2, so the full column
  // comes back, overlapped frames included.
  EXPECT_EQ(speaker_weights(overlapped, 0), full);
  // Frames 10 to 13 are clean, a sum of 4, so the clean column is used and frame 14 gets weight 0.
  EXPECT_EQ(speaker_weights(mostly_clean, 0), clean);
  // Speaker 1 of the second chunk: one frame, all of it overlapped: its full column.
  std::vector<float> one(kFramesPerChunk, 0.0f);
  // The clean sum is 0 here; falling back to the full column keeps the weights from being all
  // zero.
  one[14] = 1.0f;
  EXPECT_EQ(speaker_weights(mostly_clean, 1), one);
}

TEST(ChunkFeatures, NineHundredNinetyEightFramesWithEveryBinCentred) {
  std::vector<float> samples(200000);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(float(i) * 0.01f);
  // A chunk reaching past the end is padded with zeros.
  for (uint64_t start : {uint64_t(0), uint64_t(160000)}) {
    // From start 160000 only 40000 real samples remain, yet the feature count must be the same as
    // for a full chunk.
    auto f = chunk_features(samples, start);
    ASSERT_EQ(f->size(), kChunkFbankFrames * 80);
    for (size_t b = 0; b < 80; ++b) {
      double sum = 0;
      // Values lie frame by frame, 80 bins each, so one bin is read with a stride of 80. The mean
      // covers every frame, including those that come from padding.
      for (size_t t = 0; t < kChunkFbankFrames; ++t) sum += (*f)[t * 80 + b];
      EXPECT_NEAR(sum / kChunkFbankFrames, 0.0, 1e-3) << b;
    }
  }
}

}  // namespace
}  // namespace vellumio::stt
