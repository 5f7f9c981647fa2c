// Whole diarization runs on synthesised two-voice conversations, scored against their truth.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "stt/diarization/run.h"
#include "stt/diarization_fakes.h"
#include "support/diarization_fixture.h"
#include "support/diarization_models.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::stt {
namespace {

using vellumio::testing::Conversation;
using vellumio::testing::SpeakerTurn;

// Fixed seeds make a failure repeatable, and the messages below name the seed that failed.
constexpr uint32_t kSeeds[] = {1, 2, 3};

// A segment without a speaker goes to the scorer under the label "?", so its time still counts as
// found speech.
std::vector<SpeakerTurn> turns_of(const DiarizationResult& r) {
  std::vector<SpeakerTurn> out;
  for (const auto& s : r.segments) out.push_back({s.speaker.value_or("?"), s.start_ms, s.end_ms});
  return out;
}

// What every result promises: sorted by start then end, no empty span, a count that matches
// its labels, a unit centroid for exactly the labels present.
void expect_well_formed(const DiarizationResult& r) {
  std::set<std::string> labels;
  for (size_t i = 0; i < r.segments.size(); ++i) {
    const auto& s = r.segments[i];
    EXPECT_LT(s.start_ms, s.end_ms);
    if (i > 0) {
      const auto& p = r.segments[i - 1];
      // Two segments may share both start and end, as when two people talk over each other, so the
      // ends are compared with "at most".
      EXPECT_TRUE(p.start_ms < s.start_ms || (p.start_ms == s.start_ms && p.end_ms <= s.end_ms));
    }
    // Segments without a speaker add no label and so must not raise speaker_count.
    if (s.speaker) labels.insert(*s.speaker);
  }
  EXPECT_EQ(r.speaker_count, labels.size());
  for (const auto& [label, c] : r.centroids) {
    EXPECT_TRUE(labels.count(label)) << label;
    float sum = 0;
    for (float x : c) sum += x * x;
    // The sum of squares is the squared length, which is 1 for a unit vector, so no root is
    // needed.
    EXPECT_NEAR(sum, 1.0f, 1e-4f);
  }
}

// Builds each conversation once and shares it between tests. A std::map does not move its entries
// on insertion, so a reference handed out earlier stays valid when another seed is added.
const Conversation& conversation(uint32_t seed) {
  static std::map<uint32_t, Conversation> cache;
  auto it = cache.find(seed);
  if (it == cache.end())
    it = cache.emplace(seed, vellumio::testing::make_two_voice_conversation(seed)).first;
  return it->second;
}

TEST(DiarizationFixture, TheScorerAgreesWithHandCounts) {
  const std::vector<SpeakerTurn> ref = {{"A", 0, 10000}, {"B", 10000, 20000}};
  // Labels swapped: a perfect answer under the best mapping.
  EXPECT_NEAR(score_diarization(ref, {{"x", 0, 10000}, {"y", 10000, 20000}}).error_rate(), 0.0,
              1e-9);
  // Nothing found: all missed. The collar removes 250 ms on each side of 0, 10 s and 20 s.
  const auto missed = score_diarization(ref, {});
  // That leaves 19 s to score: the inner boundary loses 250 ms on both sides, the outer two on one
  // side.
  EXPECT_NEAR(missed.reference, 20.0 - 0.25 - 0.5 - 0.25, 0.02);
  EXPECT_NEAR(missed.error_rate(), 1.0, 1e-9);
  // One speaker for everything: the second half is confusion.
  const auto one = score_diarization(ref, {{"x", 0, 20000}});
  // One label can be matched to A or to B but not both, so 9.5 of the 19 scored seconds are
  // confusion.
  EXPECT_NEAR(one.confusion / one.reference, 0.5, 0.01);
  // 5 of 20 s are covered, although the label "x" does not occur in the reference.
  EXPECT_NEAR(vellumio::testing::speech_coverage(ref, {{"x", 0, 5000}}), 0.25, 0.02);

  const Conversation& c = conversation(1);
  EXPECT_EQ(c.truth.size(), 30u);
  EXPECT_NEAR(score_diarization(c.truth, c.truth).error_rate(), 0.0, 1e-9);
}

// Models that answer from the truth take model error out of the result, so the 2% allowed here is
// for the pipeline's own steps.
TEST(DiarizationOnConversations, OracleModelsAreNearlyPerfect) {
  for (uint32_t seed : kSeeds) {
    const Conversation& c = conversation(seed);
    auto engine =
        testing::fake_engine(testing::oracle_segmentation(c), testing::oracle_embedder(c));
    // Without a count the clustering has to arrive at two speakers by itself; with one it is told.
    for (auto expected :
         {std::optional<ExpectedSpeakers>(), std::optional(ExpectedSpeakers::exactly(2))}) {
      auto r = run_diarization(engine, c.samples, expected);
      ASSERT_TRUE(r) << r.error().message();
      expect_well_formed(*r);
      const double der = score_diarization(c.truth, turns_of(*r)).error_rate();
      EXPECT_LE(der, 0.02) << "seed " << seed << " " << debug_form(expected);
      EXPECT_EQ(r->speaker_count, 2u) << "seed " << seed << " " << debug_form(expected);
    }
  }
}

TEST(DiarizationOnConversations, ResegmentationThatMergesSpeakersCorrectsTheCount) {
  // Embeddings whose speaker signal sits in two of 256 dimensions, drowned by noise in the
  // rest: clustering still tells the voices apart, VBx (which weighs every dimension alike)
  // merges them.
  const Conversation& c = conversation(1);
  // Stands in for the embedder: it finds who speaks longest in the span and marks that voice's
  // dimension.
  auto sparse = [&c](std::span<const float>, size_t,
                     SpanTimes t) -> ModelResult<std::vector<float>> {
    uint64_t a = 0, b = 0;
    for (const auto& turn : c.truth) {
      // The overlap of turn and span. The times are unsigned, so the test that hi exceeds lo must
      // come before the subtraction, which would otherwise wrap to a huge number.
      const uint64_t lo = std::max(turn.start_ms, t.start_ms), hi = std::min(turn.end_ms, t.end_ms);
      if (hi > lo) (turn.speaker == "A" ? a : b) += hi - lo;
    }
    // Seeding from the span's times gives the same span the same noise, in whatever order the
    // spans are embedded.
    std::mt19937 rng(uint32_t(t.start_ms * 7919 + t.end_ms));
    // Over 256 dimensions the squared length of the noise is about 256 x 0.0025 = 0.64, against 1
    // for the signal.
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> e(256);
    for (float& x : e) x = noise(rng);
    // A tie, or a span with no speech in it, goes to the first voice.
    e[a >= b ? 0 : 1] += 1.0f;
    return e;
  };
  auto engine = testing::fake_engine(testing::oracle_segmentation(c), sparse);
  log::CaptureSink capture;
  auto r = run_diarization(engine, c.samples, std::nullopt);
  ASSERT_TRUE(r);
  expect_well_formed(*r);
  // Shows that clustering did find two speakers, so the drop to one must come from the later step.
  EXPECT_TRUE(capture.contains(log::Level::info,
                               "[diarize] no stated count: 2 cluster(s) at threshold 0.70, 2 after "
                               "dropping clusters under 3000 ms of speech"));
  EXPECT_TRUE(capture.contains(
      log::Level::info,
      "Speaker count corrected 2 -> 1 after resegmentation (clusters merged or revived)"));
  EXPECT_EQ(r->speaker_count, 1u);
  EXPECT_EQ(r->centroids.size(), 1u);
}

// Writes both stub models to a temporary folder before each test, so that loading runs on real
// files.
class OnnxStubs : public ::testing::Test {
 protected:
  void SetUp() override {
    vellumio::testing::write_segmentation_stub(dir_ / "seg.onnx");
    vellumio::testing::write_embedding_stub(dir_ / "emb.onnx");
  }
  vellumio::testing::TempDir dir_;
};

TEST_F(OnnxStubs, EnergySegmentationWithOracleEmbeddings) {
  for (uint32_t seed : kSeeds) {
    const Conversation& c = conversation(seed);
    auto loaded = DiarizationEngine::load(dir_ / "seg.onnx", dir_ / "emb.onnx");
    ASSERT_TRUE(loaded);
    // The real segmentation session with the oracle embedder.
    struct Borrowed final : SegmentationModel {
      const SegmentationModel* model;
      ModelResult<ModelOutput> run(std::span<const float> b,
                                   std::span<const uint64_t> s) const override {
        return model->run(b, s);
      }
    };
    auto seg = std::make_unique<Borrowed>();
    seg->model = &loaded->segmentation();
    DiarizationEngine engine(std::move(seg),
                             std::make_unique<testing::FakeEmbedder>(testing::oracle_embedder(c)));
    for (auto expected :
         {std::optional<ExpectedSpeakers>(), std::optional(ExpectedSpeakers::exactly(2))}) {
      auto r = run_diarization(engine, c.samples, expected);
      ASSERT_TRUE(r) << r.error().message();
      expect_well_formed(*r);
      const auto score = score_diarization(c.truth, turns_of(*r));
      // Looser than the 0.02 for oracle models, since speech is now found by the stub and not read
      // from the truth.
      EXPECT_LE(score.error_rate(), 0.08)
          << "seed " << seed << " " << debug_form(expected) << ": missed " << score.missed
          << " s, false alarm " << score.false_alarm << " s, confusion " << score.confusion
          << " s of " << score.reference << " s";
    }
  }
}

// Neither stub knows the voices, so the labels are not scored. What must hold for each kind of
// count is a well-formed result, at least one speaker, and 85% of the true speech covered.
TEST_F(OnnxStubs, BothStubsCompleteForEveryKindOfCount) {
  auto engine = DiarizationEngine::load(dir_ / "seg.onnx", dir_ / "emb.onnx");
  ASSERT_TRUE(engine);
  const std::optional<ExpectedSpeakers> variants[] = {std::nullopt, ExpectedSpeakers::exactly(2),
                                                      ExpectedSpeakers::attended(2),
                                                      ExpectedSpeakers::at_most(2)};
  for (uint32_t seed : kSeeds) {
    const Conversation& c = conversation(seed);
    for (const auto& expected : variants) {
      auto r = run_diarization(*engine, c.samples, expected);
      ASSERT_TRUE(r) << r.error().message();
      expect_well_formed(*r);
      EXPECT_GE(r->speaker_count, 1u);
      EXPECT_GE(vellumio::testing::speech_coverage(c.truth, turns_of(*r)), 0.85)
          << "seed " << seed << " " << debug_form(expected);
    }
  }
}

}  // namespace
}  // namespace vellumio::stt
