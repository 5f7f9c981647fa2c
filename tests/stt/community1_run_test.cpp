// The community-1 run: requests per chunk, reconstruction on the frame grid, the result's
// labels, counts and log lines, and whole runs on the two-voice conversation.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "stt/diarization/community1/run.h"
#include "stt/diarization/run.h"
#include "stt/diarization_fakes.h"
#include "support/diarization_fixture.h"
#include "support/diarization_models.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::stt {
namespace {

using testing::FakeMaskedEmbedder;
using testing::masked_from_slot;

// Powerset class of a frame: none, speaker 0, 1, 2, 0+1, 0+2, 1+2.
using ClassOf = std::function<int(size_t chunk, size_t frame)>;

// Segmentation answering per chunk (by its start) and local frame.
testing::FakeSegmentation::Answer chunk_segmentation(ClassOf cls) {
  return [cls = std::move(cls)](std::span<const float>,
                                std::span<const uint64_t> starts) -> ModelResult<ModelOutput> {
    ModelOutput o;
    o.shape = {int64_t(starts.size()), 589, 7};
    o.values.assign(starts.size() * 589 * 7, 0.0f);
    for (size_t b = 0; b < starts.size(); ++b) {
      for (size_t f = 0; f < 589; ++f)
        o.values[(b * 589 + f) * 7 + size_t(cls(size_t(starts[b] / 16000), f))] = 1.0f;
    }
    return o;
  };
}

std::vector<float> unit_axis(size_t i, float sign = 1.0f) {
  std::vector<float> v(8, 0.0f);
  v[i] = sign;
  return v;
}

// `seconds` of audio: chunks every second from 0 to seconds - 10.
std::vector<float> audio(size_t seconds) { return std::vector<float>(seconds * 16000, 0.01f); }

TEST(Community1Run, RequestsOnlyForActiveChunkSpeakersSixteenAtATime) {
  // 30 s: 21 chunks. Chunks 0..4 silent; the others have speaker 0, and chunks 10..14 also
  // speaker 2: 16 + 5 + 5 = 21 requests... in calls of 16 and the rest.
  auto calls = std::make_shared<std::vector<FakeMaskedEmbedder::Call>>();
  auto engine =
      testing::fake_community1_engine(chunk_segmentation([](size_t w, size_t f) {
                                        if (w < 5) return 0;
                                        if (w >= 10 && w < 15) return f < 300 ? 1 : 3;
                                        return 1;
                                      }),
                                      masked_from_slot([](size_t) { return unit_axis(0); }), calls);
  auto r = run_community1(engine, audio(30), std::nullopt);
  ASSERT_TRUE(r) << r.error().message();
  std::vector<size_t> slots;
  std::vector<size_t> sizes;
  for (const auto& c : *calls) {
    sizes.push_back(c.slots.size());
    slots.insert(slots.end(), c.slots.begin(), c.slots.end());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{16, 5}));
  std::vector<size_t> expected;
  for (size_t w = 5; w < 21; ++w) {
    expected.push_back(w * 3);
    if (w >= 10 && w < 15) expected.push_back(w * 3 + 2);
  }
  EXPECT_EQ(slots, expected);
  // The two requests of chunk 10 share one feature buffer; chunks differ.
  const auto& first = (*calls)[0];
  const auto at = [&](size_t slot) {
    for (size_t i = 0; i < first.slots.size(); ++i)
      if (first.slots[i] == slot) return first.features[i];
    return static_cast<const std::vector<float>*>(nullptr);
  };
  EXPECT_EQ(at(30), at(32));
  EXPECT_NE(at(30), at(33));
}

TEST(Community1Run, ErrorsOfSegmentationAndEmbeddingEndTheRun) {
  auto failing_seg = testing::fake_community1_engine(
      [](std::span<const float>, std::span<const uint64_t>) -> ModelResult<ModelOutput> {
        return std::unexpected(ModelFailure{ModelStep::Inference, "seg down"});
      },
      masked_from_slot([](size_t) { return unit_axis(0); }));
  auto r = run_diarization(failing_seg, audio(12), std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "segmentation inference: seg down");

  auto failing_emb = testing::fake_community1_engine(
      chunk_segmentation([](size_t, size_t) { return 1; }),
      [](std::span<const EmbeddingRequest>) -> ModelResult<ModelOutput> {
        return std::unexpected(ModelFailure{ModelStep::Inference, "emb down"});
      });
  r = run_diarization(failing_emb, audio(12), std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "embedding inference: emb down");
}

TEST(Community1Run, AudioWithoutSpeechGivesTheEmptyResultWithoutTimingLine) {
  auto calls = std::make_shared<std::vector<FakeMaskedEmbedder::Call>>();
  auto engine =
      testing::fake_community1_engine(chunk_segmentation([](size_t, size_t) { return 0; }),
                                      masked_from_slot([](size_t) { return unit_axis(0); }), calls);
  log::CaptureSink capture;
  auto r = run_diarization(engine, audio(12), ExpectedSpeakers::at_most(2));
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, DiarizationResult{});
  EXPECT_TRUE(calls->empty());
  EXPECT_TRUE(capture.contains(
      log::Level::info,
      "[diarize] community-1: 0 speaker(s), 0 segment(s), expected Some(AtMost(2)), "));
  EXPECT_FALSE(capture.contains("[community1] timing"));
}

TEST(Community1Run, LabelsNeedNotBeContiguousAndAMissedStatedCountIsWarned) {
  // 12 s: chunks 0, 1, 2. Chunks 0 and 1 train on voice 0; chunk 2 speaks only in its last 100
  // frames, in a voice opposite to it. Exactly 3 over two training embeddings: clusters 0 and
  // 1 both hold voice 0 (the higher index wins the tie), cluster 2 is the zero centroid.
  auto engine = testing::fake_community1_engine(
      chunk_segmentation([](size_t w, size_t f) { return w < 2 || f >= 489 ? 1 : 0; }),
      masked_from_slot([](size_t slot) { return unit_axis(0, slot == 6 ? -1.0f : 1.0f); }));
  log::CaptureSink capture;
  auto r = run_diarization(engine, audio(12), ExpectedSpeakers::exactly(3));
  ASSERT_TRUE(r) << r.error().message();
  std::set<std::string> labels;
  for (const auto& s : r->segments) labels.insert(*s.speaker);
  EXPECT_EQ(labels, (std::set<std::string>{"speaker_1", "speaker_2"}));
  EXPECT_EQ(r->speaker_count, 2u);
  // Centroids only for labels with turns; the zero centroid stays zero.
  ASSERT_EQ(r->centroids.size(), 2u);
  EXPECT_EQ(r->centroids.at("speaker_1"), unit_axis(0));
  EXPECT_EQ(r->centroids.at("speaker_2"), std::vector<float>(8, 0.0f));
  EXPECT_TRUE(capture.contains(log::Level::info, "[community1] timing: segmentation "));
  EXPECT_TRUE(capture.contains(log::Level::info, "s, embeddings "));
  // Frames 589..647 count round_half_even(1 / 2) = 0 speakers: speaker_1 speaks twice.
  EXPECT_EQ(r->segments.size(), 3u);
  EXPECT_TRUE(capture.contains(
      log::Level::info,
      "[diarize] community-1: 2 speaker(s), 3 segment(s), expected Some(Exactly(3)), "));
  EXPECT_TRUE(capture.contains(log::Level::warn,
                               "[diarize] community-1 produced 2 speaker(s) for a stated 3"));
}

// One chunk (start 0) with hand-set flags, counts and labels.
struct OneChunk {
  ChunkSegmentation seg;
  OneChunk() {
    seg.starts = {0};
    seg.activity.assign(589 * 3, 0);
    seg.speaker_count.assign(global_frame_count(0), 0);
  }
  OneChunk& on(size_t k, size_t from, size_t to) {  // frames [from, to]
    for (size_t f = from; f <= to; ++f) seg.activity[f * 3 + k] = 1;
    return *this;
  }
  OneChunk& count(uint8_t c, size_t from, size_t to) {
    for (size_t f = from; f <= to; ++f) seg.speaker_count[f] = c;
    return *this;
  }
};

std::vector<std::tuple<std::string, uint64_t, uint64_t>> spans(
    const std::vector<EmbeddedSegment>& turns) {
  std::vector<std::tuple<std::string, uint64_t, uint64_t>> out;
  for (const auto& t : turns) out.emplace_back(*t.speaker, t.start_ms, t.end_ms);
  return out;
}

TEST(ReconstructTurns, FramesBecomeTurnsOnTheFrameCentres) {
  // Frames 100..199 of speaker 0, then an inactive frame.
  OneChunk c;
  c.on(0, 100, 199).count(1, 100, 199);
  const std::vector<int32_t> labels = {0, kNoSpeaker, kNoSpeaker};
  EXPECT_EQ(spans(reconstruct_turns(c.seg, labels, 1, std::nullopt)),
            (std::vector<std::tuple<std::string, uint64_t, uint64_t>>{{"speaker_0", 1718, 3406}}));

  // A turn still open at the last global frame ends at that frame's centre.
  OneChunk open;
  const size_t F = open.seg.speaker_count.size();
  open.on(1, 580, 588).count(1, 580, F - 1);
  const auto turns =
      reconstruct_turns(open.seg, std::vector<int32_t>{kNoSpeaker, 0, kNoSpeaker}, 1, std::nullopt);
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0].end_ms, uint64_t(std::round(((F - 1) * 0.016875 + 0.03096875) * 1000)));
}

TEST(ReconstructTurns, TheFrameCountDecidesHowManySpeakersAreActive) {
  // Frames 0..99: three speakers counted, speakers 0 and 2 more active (two local speakers
  // each); stated Exactly 2 keeps those two.
  // Frames 300..399: count 2 but only global speaker 1 has activation: the lowest idle index,
  // 0, is marked too.
  OneChunk c;
  c.on(0, 0, 99).on(1, 0, 99).on(2, 0, 49).on(2, 300, 399);
  c.count(3, 0, 99).count(2, 300, 399);
  // Each local speaker is its own global speaker: local 0 -> 2, 1 -> 0, 2 -> 1.
  const std::vector<int32_t> labels = {2, 0, 1};
  using Spans = std::vector<std::tuple<std::string, uint64_t, uint64_t>>;
  const Spans capped = spans(reconstruct_turns(c.seg, labels, 3, uint64_t(2)));
  // Frame activations 0..49: all three at 1 (ties: ascending index keeps 0 and 1); 50..99:
  // speakers 0 and 2 (local 1 and 0) at 1, speaker 1 (local 2) at 0.
  EXPECT_EQ(capped, (Spans{{"speaker_1", 31, 875},
                           {"speaker_0", 31, 1718},
                           {"speaker_2", 875, 1718},
                           {"speaker_0", 5093, 6781},
                           {"speaker_1", 5093, 6781}}));
  // Without a cap, all three are active on frames 0..99.
  const Spans all = spans(reconstruct_turns(c.seg, labels, 3, std::nullopt));
  EXPECT_EQ(
      std::count_if(all.begin(), all.end(), [](const auto& s) { return std::get<1>(s) == 31; }), 3);
}

// Whole runs on the two-voice conversation.
using vellumio::testing::Conversation;

const Conversation& conversation(uint32_t seed) {
  static std::map<uint32_t, Conversation> cache;
  auto it = cache.find(seed);
  if (it == cache.end())
    it = cache.emplace(seed, vellumio::testing::make_two_voice_conversation(seed)).first;
  return it->second;
}

std::vector<vellumio::testing::SpeakerTurn> turns_of(const DiarizationResult& r) {
  std::vector<vellumio::testing::SpeakerTurn> out;
  for (const auto& s : r.segments) out.push_back({*s.speaker, s.start_ms, s.end_ms});
  return out;
}

TEST(Community1OnConversations, OracleModelsAreNearlyPerfect) {
  const std::optional<ExpectedSpeakers> counts[] = {std::nullopt, ExpectedSpeakers::exactly(2),
                                                    ExpectedSpeakers::at_most(2)};
  for (uint32_t seed : {1u, 2u, 3u}) {
    const Conversation& c = conversation(seed);
    auto calls = std::make_shared<std::vector<FakeMaskedEmbedder::Call>>();
    auto engine = testing::fake_community1_engine(testing::oracle_segmentation(c),
                                                  testing::oracle_masked_embedder(), calls);
    for (const auto& expected : counts) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << debug_form(expected));
      auto r = run_diarization(engine, c.samples, expected);
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(r->speaker_count, 2u);
      const auto score = vellumio::testing::score_diarization(c.truth, turns_of(*r), 250);
      EXPECT_LE(score.error_rate(), 0.02);
    }
  }
}

TEST(Community1OnConversations, TheStubModelsRunThroughOnnxRuntime) {
  vellumio::testing::TempDir dir;
  vellumio::testing::write_segmentation_stub(dir / "seg.onnx");
  vellumio::testing::write_embedding_stub(dir / "emb.onnx");
  vellumio::testing::write_masked_embedding_stub(dir / "masked.onnx");
  auto engine = DiarizationEngine::load(dir / "seg.onnx", dir / "emb.onnx");
  ASSERT_TRUE(engine);
  ASSERT_TRUE(engine->enable_community1(dir / "masked.onnx"));
  const Conversation& c = conversation(1);
  auto r = run_diarization(*engine, c.samples, ExpectedSpeakers::exactly(2));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_FALSE(r->segments.empty());
  EXPECT_GE(vellumio::testing::speech_coverage(c.truth, turns_of(*r)), 0.5);
}

}  // namespace
}  // namespace vellumio::stt
