/*
 * Drives the diarization pipeline from raw samples to labelled speaker segments, then checks its
 * labelling steps one at a time. Fake models turn loudness into speech frames and spans into fixed
 * embeddings, so a tone at known seconds has a predictable outcome; one run test loads stub model
 * files instead. The run tests call run_diarization and judge its result, model calls or captured
 * log. The later tests pass hand-made segments straight to the helpers for cannot-link pairs,
 * resegmentation, gap filling and majority voting.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "stt/diarization/run.h"
#include "stt/diarization_fakes.h"
#include "stt/diarization_support.h"
#include "support/diarization_models.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::stt {
namespace {

using testing::basis;
using testing::fake_engine;
using testing::FakeEmbedder;
using testing::FakeSegmentation;
using testing::seg;

// Segmentation by loudness: local speaker 0 in every frame whose loudest sample exceeds
// `level`.
FakeSegmentation::Answer loudness_segmentation(float level) {
  return [level](std::span<const float> batch,
                 std::span<const uint64_t> starts) -> ModelResult<ModelOutput> {
    ModelOutput o{{int64_t(starts.size()), 589, 7},
                  std::vector<float>(starts.size() * 589 * 7, 0.0f)};
    for (size_t b = 0; b < starts.size(); ++b) {
      for (size_t f = 0; f < 589; ++f) {
        float peak = 0;
        // Frame f reads 270 samples from offset 721 + 270 * f. The last one, f = 588, ends at
        // sample 159750, so no frame reads past its window's 160000 samples.
        for (size_t i = 0; i < 270; ++i)
          peak = std::max(peak, std::fabs(batch[b * 160000 + 721 + 270 * f + i]));
        // Exactly one of the frame's seven scores becomes 1: class 1 for speaker 0 alone, class 0
        // for silence. A peak equal to `level` counts as silence.
        o.values[(b * 589 + f) * 7 + (peak > level ? 1 : 0)] = 1.0f;
      }
    }
    return o;
  };
}

FakeEmbedder::Answer constant_embedder() {
  return [](std::span<const float>, size_t, SpanTimes) -> ModelResult<std::vector<float>> {
    return basis(0);
  };
}

// 10 s: a tone of the given amplitude from 2 to 6 s, silence around it.
std::vector<float> tone_burst(float amplitude) {
  std::vector<float> x(160000, 0.0f);
  // At 16 kHz, samples 32000 to 96000 are seconds 2 to 6. The sine repeats about every 126
  // samples, so a 270-sample frame inside the burst holds two full periods and its peak comes
  // close to `amplitude`.
  for (size_t i = 32000; i < 96000; ++i) x[i] = amplitude * std::sin(float(i) * 0.05f);
  return x;
}

// A stated count must not conjure up speakers: empty audio gives the default result both without a
// count and with exactly 2.
TEST(RunDiarization, EmptyAudioRunsNoModel) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto engine = fake_engine(loudness_segmentation(0.3f), constant_embedder(), calls);
  for (auto expected :
       {std::optional<ExpectedSpeakers>(), std::optional(ExpectedSpeakers::exactly(2))}) {
    auto r = run_diarization(engine, {}, expected);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, DiarizationResult{});
  }
  EXPECT_EQ(*calls, 0);
}

TEST(RunDiarization, NoSpeechRetryScalesQuietAudioOnce) {
  struct Case {
    const char* name;
    std::vector<float> audio;
    float level;
    int calls;
    bool speech;
    const char* log;
  };
  const Case cases[] = {
      {"peak 0.2 is scaled by 2.5 and found", tone_burst(0.2f), 0.3f, 10, true,
       "Segmentation found no speech (peak=0.2000). Normalizing with gain 2.5x and retrying."},
      {"silence is segmented once", std::vector<float>(160000, 0.0f), 0.3f, 5, false, nullptr},
      // A level the 0.6 burst does not reach.
      {"already loud is segmented once", tone_burst(0.6f), 0.7f, 5, false, nullptr},
  };
  for (const Case& c : cases) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto engine = fake_engine(loudness_segmentation(c.level), constant_embedder(), calls);
    log::CaptureSink capture;
    auto r = run_diarization(engine, c.audio, std::nullopt);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(*calls, c.calls) << c.name;
    EXPECT_EQ(!r->segments.empty(), c.speech) << c.name;
    if (c.log) {
      EXPECT_TRUE(capture.contains(log::Level::info, c.log)) << c.name;
    } else {
      EXPECT_EQ(capture.count("Normalizing with gain"), 0u) << c.name;
      EXPECT_EQ(*r, DiarizationResult{}) << c.name;
    }
  }
}

// A failed segmentation comes back as an error, not as an empty result, so a caller can tell it
// from silence.
TEST(RunDiarization, SegmentationErrorsEndTheRun) {
  auto engine = fake_engine(
      [](std::span<const float>, std::span<const uint64_t>) -> ModelResult<ModelOutput> {
        return std::unexpected(ModelFailure{ModelStep::Inference, "model exploded"});
      },
      constant_embedder());
  auto r = run_diarization(engine, std::vector<float>(1000, 0.1f), std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "segmentation inference: model exploded");
}

// Unlike a failed segmentation, a failed embedding does not end the run. Windows start every 2 s,
// so those at 0 and 2 s see the burst begin near 2 s, where the embedder fails, while the one at 4
// s sees it from about 4 s and succeeds. Its label then fills the gaps.
TEST(RunDiarization, FailedAndShortEmbeddingsAreCountedAndGapFilled) {
  // Speech 2–6 s: in every window one segment; embeddings fail for spans starting before 3 s.
  auto engine = fake_engine(
      loudness_segmentation(0.3f),
      [](std::span<const float>, size_t, SpanTimes t) -> ModelResult<std::vector<float>> {
        if (t.start_ms < 3000) return std::unexpected(ModelFailure{ModelStep::Inference, "no"});
        return basis(0);
      });
  log::CaptureSink capture;
  auto r = run_diarization(engine, tone_burst(0.5f), ExpectedSpeakers::exactly(1));
  ASSERT_TRUE(r);
  EXPECT_TRUE(capture.contains(log::Level::warn,
                               "Embedding extraction failed for segment: embedding inference: no"));
  EXPECT_TRUE(capture.contains(log::Level::info, "Embeddings: "));
  // 24000 samples are 1.5 s at 16 kHz.
  EXPECT_TRUE(capture.contains("too short (min 24000 samples)"));
  EXPECT_EQ(r->speaker_count, 1u);
  ASSERT_FALSE(r->segments.empty());
  for (const auto& s : r->segments) EXPECT_EQ(s.speaker, "speaker_0");
  EXPECT_EQ(r->centroids.size(), 1u);
}

// enable_community1 accepts the plain embedding stub; the mismatch shows only when a run feeds it
// the masked model's inputs. That failure also proves that enabling switched the pipeline. A
// second call on the same engine replaces the wrong model, and the same audio then goes through.
TEST(RunDiarization, AnEngineWithTheMaskedModelTakesTheCommunity1Pipeline) {
  vellumio::testing::TempDir dir;
  vellumio::testing::write_segmentation_stub(dir / "seg.onnx");
  vellumio::testing::write_embedding_stub(dir / "emb.onnx");
  vellumio::testing::write_masked_embedding_stub(dir / "masked.onnx");
  auto engine = DiarizationEngine::load(dir / "seg.onnx", dir / "emb.onnx");
  ASSERT_TRUE(engine);
  // The span embedding model does not take the masked model's inputs.
  ASSERT_TRUE(engine->enable_community1(dir / "emb.onnx"));
  auto wrong = run_diarization(*engine, tone_burst(0.5f), std::nullopt);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().message().starts_with("embedding inference: "))
      << wrong.error().message();

  ASSERT_TRUE(engine->enable_community1(dir / "masked.onnx"));
  log::CaptureSink capture;
  auto r = run_diarization(*engine, tone_burst(0.5f), std::nullopt);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->speaker_count, 1u);
  EXPECT_TRUE(capture.contains(log::Level::info, "[diarize] community-1: 1 speaker(s)"));
}

// A pair holds two list indices, lower first. Window 0 holds segments 0, 1, 3 and 5, which gives
// every pairing but {0, 3}, as those share a track; window 1 gives {2, 4}. Segments 0 and 2
// overlap in time, yet different windows put no ban on their being one speaker.
TEST(CannotLinkPairs, OnlyWithinAWindowAcrossTracks) {
  auto local = [](uint64_t start, size_t window, size_t track) {
    LocalSegment s;
    s.start_ms = start;
    s.end_ms = start + 1000;
    s.window = window;
    s.track = track;
    return s;
  };
  const std::vector<LocalSegment> segments = {
      local(0, 0, 0),    // 0
      local(100, 0, 1),  // 1: other track, same window
      local(200, 1, 1),  // 2: window 1
      local(300, 0, 0),  // 3: same track as 0
      local(400, 1, 2),  // 4
      local(500, 0, 2),  // 5
  };
  EXPECT_EQ(cannot_link_pairs(segments),
            (CannotLink{{0, 1}, {0, 5}, {1, 3}, {1, 5}, {2, 4}, {3, 5}}));
  EXPECT_TRUE(cannot_link_pairs({}).empty());
}

// The callback relabels the segments in place, and the number of distinct labels is then held
// against the count passed in, here 2. With exactly or attended, a change restores the old labels.
// With at_most the new ones stay, even though three labels then exceed the ceiling of 2.
TEST(ResegmentKeepingCount, UndoesAChangedCountOnlyWhenTheCountIsKnown) {
  // Two labels; the resegmentation gives the last segment a third one.
  auto three_labels = [](std::vector<EmbeddedSegment>& s) { s.back().speaker = "speaker_2"; };
  struct Case {
    std::optional<ExpectedSpeakers> expected;
    bool undone;
  } cases[] = {
      {ExpectedSpeakers::exactly(2), true},
      {ExpectedSpeakers::attended(2), true},
      {ExpectedSpeakers::at_most(2), false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    std::vector<EmbeddedSegment> s = {seg(0, 1000, basis(0), "speaker_0"),
                                      seg(1000, 2000, basis(1), "speaker_1"),
                                      seg(2000, 3000, basis(1), "speaker_1")};
    log::CaptureSink capture;
    resegment_keeping_count(s, c.expected, 2, three_labels);
    EXPECT_EQ(*s.back().speaker, c.undone ? "speaker_1" : "speaker_2") << debug_form(c.expected);
    EXPECT_EQ(capture.contains(
                  log::Level::info,
                  "VBx would change the stated speaker count 2 -> 3; keeping the clustering"),
              c.undone)
        << debug_form(c.expected);
  }
  // The same count is kept.
  std::vector<EmbeddedSegment> s = {seg(0, 1000, basis(0), "speaker_0"),
                                    seg(1000, 2000, basis(1), "speaker_1")};
  // The swap changes who owns each segment but leaves two speakers, so it stands: the number of
  // labels matters, not their assignment.
  resegment_keeping_count(s, ExpectedSpeakers::exactly(2), 2, [](std::vector<EmbeddedSegment>& x) {
    std::swap(x[0].speaker, x[1].speaker);
  });
  EXPECT_EQ(*s[0].speaker, "speaker_1");
}

// Distance runs between midpoints. 2500 lies 2000 from both 500 and 4500, so the earlier entry
// wins; 4300 lies 200 from 4500 and takes speaker_1.
TEST(FillLabelGaps, NearestMidpointFirstInListOnATie) {
  std::vector<EmbeddedSegment> s = {seg(0, 1000, std::nullopt, "speaker_0"),     // mid 500
                                    seg(2000, 3000, std::nullopt),               // mid 2500: tie
                                    seg(4000, 5000, std::nullopt, "speaker_1"),  // mid 4500
                                    seg(4200, 4400, std::nullopt)};              // mid 4300
  fill_label_gaps(s);
  EXPECT_EQ(testing::labels(s), (std::vector<std::optional<std::string>>{
                                    "speaker_0", "speaker_0", "speaker_1", "speaker_1"}));
  // With no labelled segment there is nothing to copy, so the label stays empty.
  std::vector<EmbeddedSegment> none = {seg(0, 10, std::nullopt)};
  fill_label_gaps(none);
  EXPECT_FALSE(none[0].speaker);
}

// A cell is 10 ms, so cell 1234 stands for 12,340 ms. Windows last 10 s, start every 2 s and
// exclude their own end: at 10,000 ms window 0 is already over, which leaves the five that start
// at 2,000 to 10,000.
TEST(MajorityConsolidation, WindowsCoveringACell) {
  // 30 s: the last window step starts at 28,000 ms.
  EXPECT_EQ(covering_windows(1234, 480000), 5u);  // 12,340 ms: windows 4,000 … 12,000
  EXPECT_EQ(covering_windows(100, 480000), 1u);   // 1,000 ms: window 0 only
  EXPECT_EQ(covering_windows(0, 480000), 1u);
  EXPECT_EQ(covering_windows(2999, 480000), 5u);  // 29,990 ms: windows 20,000 … 28,000
  EXPECT_EQ(covering_windows(3000, 480000), 4u);  // 30,000 ms: windows 22,000 … 28,000
  EXPECT_EQ(covering_windows(1000, 480000), 5u);  // 10,000 ms: windows 2,000 … 10,000
}

// Each speaker is voted on separately against the windows covering a cell. At 12,000 ms there are
// five, so 3 votes pass, 1 fails, and two speakers may hold the same cell. The last cell of a span
// is included, which turns an end of 20000 into 20010. Unlabelled segments skip the vote and keep
// their times, but the zero-length one at 7000 is dropped.
TEST(MajorityConsolidation, Table) {
  const uint64_t n = 480000;  // 30 s
  // k equal segments stand for k windows that each reported the same span, so k is the number of
  // votes.
  auto copies = [](int k, uint64_t a, uint64_t b, const char* who) {
    std::vector<EmbeddedSegment> v;
    for (int i = 0; i < k; ++i) v.push_back(seg(a, b, std::nullopt, who));
    return v;
  };
  auto join = [](std::vector<std::vector<EmbeddedSegment>> parts) {
    std::vector<EmbeddedSegment> v;
    for (auto& p : parts) v.insert(v.end(), p.begin(), p.end());
    return v;
  };
  struct Span {
    std::optional<std::string> who;
    uint64_t start, end;
    bool operator==(const Span&) const = default;
  };
  struct Case {
    const char* name;
    std::vector<EmbeddedSegment> in;
    std::optional<ExpectedSpeakers> expected;
    std::vector<Span> want;
    // True only in the rows where a known count brings an outvoted speaker back; a ceiling does
    // not.
    bool revived_log = false;
  };
  const Case cases[] = {
      {"one vote among five windows is not a majority",
       join({copies(5, 4000, 20000, "speaker_0"), copies(1, 12000, 12500, "speaker_1")}),
       std::nullopt,
       {{"speaker_0", 4000, 20010}}},
      {"three votes among five are",
       join({copies(5, 4000, 20000, "speaker_0"), copies(3, 12000, 12500, "speaker_1")}),
       std::nullopt,
       {{"speaker_0", 4000, 20010}, {"speaker_1", 12000, 12510}}},
      {"an outvoted speaker vanishes under a ceiling",
       join({copies(5, 4000, 20000, "speaker_0"), copies(1, 12000, 12500, "speaker_1")}),
       ExpectedSpeakers::at_most(2),
       {{"speaker_0", 4000, 20010}}},
      {"an outvoted speaker keeps its spans with a stated count",
       join({copies(5, 4000, 20000, "speaker_0"), copies(1, 12000, 12500, "speaker_1")}),
       ExpectedSpeakers::exactly(2),
       {{"speaker_0", 4000, 20010}, {"speaker_1", 12000, 12510}},
       true},
      {"and with an attended count",
       join({copies(5, 4000, 20000, "speaker_0"), copies(1, 12000, 12500, "speaker_1")}),
       ExpectedSpeakers::attended(2),
       {{"speaker_0", 4000, 20010}, {"speaker_1", 12000, 12510}},
       true},
      {"one window suffices at the start; unlabelled segments pass through; sorted by start then "
       "end",
       {seg(25000, 26000, std::nullopt), seg(500, 1500, std::nullopt, "speaker_1"),
        seg(500, 900, std::nullopt, "speaker_0"), seg(7000, 7000, std::nullopt)},
       std::nullopt,
       {{"speaker_0", 500, 910}, {"speaker_1", 500, 1510}, {std::nullopt, 25000, 26000}}},
      {"a span reaching the end stops after the last cell",
       copies(5, 28000, 40000, "speaker_0"),
       std::nullopt,
       {{"speaker_0", 28000, 30010}}},
  };
  for (const Case& c : cases) {
    log::CaptureSink capture;
    const auto out = consolidate_by_majority(c.in, n, c.expected);
    std::vector<Span> got;
    for (const auto& s : out) got.push_back({s.speaker, s.start_ms, s.end_ms});
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(
        capture.contains(log::Level::info,
                         "[diarize] 'speaker_1' never held a majority of windows; keeping its "
                         "spans because the speaker count is known"),
        c.revived_log)
        << c.name;
  }
}

}  // namespace
}  // namespace vellumio::stt
