/*
 * Checks the two ways of running the speaker segmentation model: run_segmentation, which turns
 * windows into timed segments per track, and segment_chunks, which gives raw activity per chunk
 * and a speaker count per global frame. Fake engines return chosen scores for 589 frames, so the
 * expected values follow from arithmetic: frame f starts at sample 721 + 270 f, and 16 samples
 * make a millisecond. The forms differ in step (32,000 against 16,000 samples), in how equal
 * scores are decided and in how strictly they check the model's output.
 */
#include "stt/diarization/segmentation.h"

#include <gtest/gtest.h>

#include "stt/diarization_fakes.h"
#include "util/log.h"

namespace vellumio::stt {
namespace {

using testing::fake_engine;
using testing::one_hot_frames;

// An engine whose segmentation answers the first window with the given frame classes and
// every later one with silence.
DiarizationEngine classes_engine(std::vector<int> classes) {
  return fake_engine(
      [classes](std::span<const float>,
                std::span<const uint64_t> starts) -> ModelResult<ModelOutput> {
        // Later windows must stay silent; otherwise the same pattern would appear again 32,000
        // samples further on and upset the counts.
        return one_hot_frames(starts[0] == 0 ? classes : std::vector<int>(589, 0));
      },
      nullptr);
}

// Classes for 589 frames: 0 everywhere but `cls` over [from, to).
std::vector<int> frames_with(std::vector<std::tuple<size_t, size_t, int>> runs) {
  // The runs are half-open, and where two overlap the later one wins.
  std::vector<int> c(589, 0);
  for (auto [from, to, cls] : runs) {
    for (size_t f = from; f < to; ++f) c[f] = cls;
  }
  return c;
}

// Returns the first matching line, so a sink should cover a single run; an empty string means that
// no statistics were logged.
std::string statistics_line(const log::CaptureSink& capture) {
  for (const auto& l : capture.lines()) {
    if (l.text.starts_with("Segmentation: ")) return l.text;
  }
  return "";
}

TEST(RunSegmentation, EqualScoresDecodeToNoSpeakerAndFramesStopAtTheEnd) {
  // Seven equal values: class 0 (no speaker) with ties to the lower class.
  auto engine = fake_engine(
      [](std::span<const float>, std::span<const uint64_t>) -> ModelResult<ModelOutput> {
        return ModelOutput{{1, 589, 7}, std::vector<float>(589 * 7, 0.25f)};
      },
      nullptr);
  log::CaptureSink capture;
  auto r = run_segmentation(engine, std::vector<float>(48000, 0.1f));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->segments.empty());
  // Window 0 decodes frames 0…175 (pos(175) = 47,971 is the last before 48,000), window 1
  // (from 32,000) frames 0…56.
  EXPECT_EQ(statistics_line(capture),
            "Segmentation: 233 total frames, 0 speaker-frames (0.0%), 0 local tracks");
  EXPECT_TRUE(capture.contains(
      log::Level::info,
      "Segmentation overlap: 0 of 233 frames have 2+ speakers active (0.0% of all frames)"));

  // Speech in every frame of window 0 only: its 176 decoded frames.
  log::CaptureSink speech;
  // Window 1 is silent, so the speaker frames all come from window 0: 176 of 233 is 75.5%.
  auto all =
      run_segmentation(classes_engine(std::vector<int>(589, 1)), std::vector<float>(48000, 0.1f));
  ASSERT_TRUE(all);
  EXPECT_EQ(statistics_line(speech),
            "Segmentation: 233 total frames, 176 speaker-frames (75.5%), 1 local tracks");
  ASSERT_EQ(all->segments.size(), 1u);
  EXPECT_EQ(all->segments[0].end_ms, 3000u);  // pos(175) + 270 is cut at the end of the audio
}

// Short bursts, short gaps and short segments are each tested on both sides of their limit. The
// gap is counted from the last active frame to the next one: 159 to 189 is 30 frames and leaves
// 489 ms of silence, which is joined, while 159 to 190 leaves 506 ms, which splits. Bursts show
// only in the statistics, because two frames last about 34 ms and are too short to become a
// segment whether or not smoothing removes them.
TEST(RunSegmentation, SmoothingMergingAndTheShortestSegment) {
  struct Case {
    const char* name;
    std::vector<int> classes;
    // Length of the audio in samples. The last two cases change only this, since the end of the
    // audio cuts the segment: 713 - 213 = 500 ms.
    size_t n;
    size_t segments;
    std::string stats;  // empty: not checked
  };
  // 160,000 samples: five windows decoding 589 + 472 + 353 + 235 + 116 frames.
  const Case cases[] = {
      {"two-frame burst inside a window is removed", frames_with({{100, 102, 1}}), 160000, 0,
       "Segmentation: 1765 total frames, 0 speaker-frames (0.0%), 0 local tracks"},
      {"two-frame burst at the window start is kept", frames_with({{0, 2, 1}}), 160000, 0,
       "Segmentation: 1765 total frames, 2 speaker-frames (0.1%), 1 local tracks"},
      {"gap of 30 frames joins", frames_with({{100, 160, 1}, {189, 249, 1}}), 160000, 1, ""},
      {"gap of 31 frames splits", frames_with({{100, 160, 1}, {190, 250, 1}}), 160000, 2, ""},
      // Speech from frame 10 (sample 3,421, 213 ms) to the end of the audio.
      {"500 ms is kept", frames_with({{10, 589, 1}}), 16 * 713, 1, ""},
      {"499 ms is dropped", frames_with({{10, 589, 1}}), 16 * 712, 0, ""},
  };
  for (const Case& c : cases) {
    log::CaptureSink capture;
    auto r = run_segmentation(classes_engine(c.classes), std::vector<float>(c.n, 0.0f));
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->segments.size(), c.segments) << c.name;
    if (!c.stats.empty()) EXPECT_EQ(statistics_line(capture), c.stats) << c.name;
  }
  auto joined = run_segmentation(classes_engine(frames_with({{100, 160, 1}, {189, 249, 1}})),
                                 std::vector<float>(160000, 0.0f));
  ASSERT_EQ(joined->segments.size(), 1u);
  // The segment runs from the start of frame 100, sample 27,721 or 1,732 ms, to the end of frame
  // 248, sample 67,951 or 4,246 ms. The divisions round down.
  EXPECT_EQ(joined->segments[0].start_ms, (721 + 270 * 100) / 16);
  EXPECT_EQ(joined->segments[0].end_ms, (721 + 270 * 248 + 270) / 16);
  auto kept = run_segmentation(classes_engine(frames_with({{10, 589, 1}})),
                               std::vector<float>(16 * 713, 0.0f));
  EXPECT_EQ(kept->segments[0].end_ms - kept->segments[0].start_ms, 500u);
}

// Class 4 stands for speakers 0 and 1 together and class 2 for speaker 1 alone. Each track is cut
// on its own, so the overlapped audio appears in both segments.
TEST(RunSegmentation, OverlapGivesOneSegmentPerTrackWithItsOwnAudio) {
  std::vector<float> samples(40000);
  // Each sample holds its own index, so the first value of a cut shows where it was taken from.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = float(i);
  // Frames 0..99 speakers 0 and 1, 100..139 speaker 1 alone.
  log::CaptureSink capture;
  auto r = run_segmentation(classes_engine(frames_with({{0, 100, 4}, {100, 140, 2}})), samples);
  ASSERT_TRUE(r);
  // Window 0 (and window 1 starting at 32,000, whose frames stop at sample 40,000).
  ASSERT_GE(r->segments.size(), 2u);
  const LocalSegment& a = r->segments[0];
  const LocalSegment& b = r->segments[1];
  EXPECT_EQ(a.window, 0u);
  EXPECT_EQ(a.track, 0u);
  EXPECT_EQ(a.start_ms, 721u / 16);
  // Track 0 ends with the overlap after 100 frames (1,732 ms), and track 1 goes on for 40 more
  // (2,407 ms).
  EXPECT_EQ(a.end_ms, (721u + 270 * 100) / 16);
  EXPECT_EQ(b.track, 1u);
  EXPECT_EQ(b.end_ms, (721u + 270 * 140) / 16);
  EXPECT_EQ(a.samples.size(), 270u * 100);
  EXPECT_EQ(a.samples.front(), 721.0f);
  EXPECT_GT(r->overlap_ratio, 0.0f);
  EXPECT_TRUE(capture.contains("frames have 2+ speakers active"));
  // Segments come out ordered by start time across tracks and windows.
  for (size_t i = 1; i < r->segments.size(); ++i)
    EXPECT_LE(r->segments[i - 1].start_ms, r->segments[i].start_ms);
}

// A second chunk appears only when the audio is longer than 160,000 samples. For 400,000 samples
// the last start is 240,000, which makes 240,000 / 16,000 + 1 = 16 chunks.
TEST(SegmentChunks, StartsAndGlobalFrames) {
  EXPECT_EQ(chunk_starts(1), (std::vector<uint64_t>{0}));
  EXPECT_EQ(chunk_starts(160000), (std::vector<uint64_t>{0}));
  EXPECT_EQ(chunk_starts(160001), (std::vector<uint64_t>{0, 16000}));
  const auto s = chunk_starts(400000);
  ASSERT_EQ(s.size(), 16u);
  EXPECT_EQ(s.back(), 240000u);
  // The last chunk covers 889 + 589 = 1,478 global frames, so the count runs four frames past it.
  EXPECT_EQ(global_frame_count(s.back()), 1482u);
  // The first frame is the start divided by 270, rounded to the nearest: 888.9 gives 889, and 59.3
  // for the second chunk gives 59.
  EXPECT_EQ(chunk_first_frame(s.back()), 889u);
  EXPECT_EQ(chunk_first_frame(16000), 59u);

  auto engine = fake_engine(
      [](std::span<const float>, std::span<const uint64_t> starts) -> ModelResult<ModelOutput> {
        // The leading dimension has to match the number of chunks in this batch, as the output is
        // refused otherwise.
        ModelOutput o{{int64_t(starts.size()), 589, 7}, {}};
        for (size_t b = 0; b < starts.size(); ++b) {
          auto one = one_hot_frames(std::vector<int>(589, 1));
          o.values.insert(o.values.end(), one.values.begin(), one.values.end());
        }
        return o;
      },
      nullptr);
  auto r = segment_chunks(engine, std::vector<float>(400000, 0.0f));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->starts, s);
  // Each chunk stores 589 frames times 3 speakers, which is 1,767 flags.
  EXPECT_EQ(r->activity.size(), 16u * 1767);
  EXPECT_EQ(r->speaker_count.size(), 1482u);
}

TEST(SegmentChunks, EqualScoresTieToTheHighestClassAndCountsRoundHalfToEven) {
  // Two chunks (n = 176,000: starts 0 and 16,000; chunk 1 begins at global frame 59).
  // Chunk 0: all seven scores equal → class 6 (speakers 1 and 2) everywhere but frame 100
  // (speaker 0 alone) and frame 120 (nobody). Chunk 1: frame 41 (global 100) speakers 0+1,
  // frame 61 (global 120) speaker 0 alone.
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto engine = fake_engine(
      [](std::span<const float>, std::span<const uint64_t> starts) -> ModelResult<ModelOutput> {
        // Both chunks must arrive in one batch, because the output below is laid out for two.
        EXPECT_EQ(starts.size(), 2u);
        ModelOutput o{{2, 589, 7}, std::vector<float>(2 * 589 * 7, 0.0f)};
        // Writes all seven scores of a frame, so exactly one class wins whatever was there before.
        auto set = [&](size_t b, size_t f, int cls) {
          for (size_t k = 0; k < 7; ++k)
            o.values[(b * 589 + f) * 7 + k] = k == size_t(cls) ? 1.0f : 0.0f;
        };
        // Silence has to be written out for chunk 1: scores left equal would decode to class 6 and
        // add two speakers to each frame.
        for (size_t f = 0; f < 589; ++f) set(1, f, 0);
        set(0, 100, 1);
        set(0, 120, 0);
        set(1, 41, 4);
        set(1, 61, 1);
        return o;
      },
      nullptr, calls);
  auto r = segment_chunks(engine, std::vector<float>(176000, 0.0f));
  ASSERT_TRUE(r);
  EXPECT_EQ(*calls, 1);
  // Chunk 0, frame 0: class 6.
  EXPECT_EQ(std::vector<uint8_t>(r->activity.begin(), r->activity.begin() + 3),
            (std::vector<uint8_t>{0, 1, 1}));
  EXPECT_EQ(r->speaker_count[100], 2);  // sum 3, cover 2: 1.5 → 2
  EXPECT_EQ(r->speaker_count[120], 0);  // sum 1, cover 2: 0.5 → 0
  // Global frame 10 lies before chunk 1 begins at 59, and frame 600 lies after chunk 0 ends at
  // 588, so a single chunk decides each of them.
  EXPECT_EQ(r->speaker_count[10], 2);   // chunk 0 alone: two speakers
  EXPECT_EQ(r->speaker_count[600], 0);  // chunk 1 alone: nobody
}

// Chunks go to the model 32 at a time, and the last batch is passed at its real size, 8 here,
// without padding.
TEST(SegmentChunks, BatchesOfThirtyTwo) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  std::vector<size_t> sizes;
  auto engine = fake_engine(
      [&sizes](std::span<const float> batch,
               std::span<const uint64_t> starts) -> ModelResult<ModelOutput> {
        sizes.push_back(starts.size());
        EXPECT_EQ(batch.size(), starts.size() * 160000);
        return ModelOutput{{int64_t(starts.size()), 589, 7},
                           std::vector<float>(starts.size() * 589 * 7, 0.0f)};
      },
      nullptr, calls);
  // 40 chunks: starts 0 .. 39 s.
  auto r = segment_chunks(engine, std::vector<float>(160000 + 39 * 16000, 0.0f));
  ASSERT_TRUE(r);
  EXPECT_EQ(sizes, (std::vector<size_t>{32, 8}));
}

// The same failure is worded differently by the two forms for the input and tensor steps, and
// alike for inference and output. The model's own detail follows the prefix.
TEST(Segmentation, ModelFailuresAreWordedPerForm) {
  struct Case {
    ModelStep step;
    const char* windows;
    const char* chunks;
  } cases[] = {
      {ModelStep::Input, "segmentation input shape: boom", "segmentation input: boom"},
      {ModelStep::Tensor, "segmentation input tensor: boom", "segmentation tensor: boom"},
      {ModelStep::Inference, "segmentation inference: boom", "segmentation inference: boom"},
      {ModelStep::Output, "segmentation output: boom", "segmentation output: boom"},
  };
  for (const Case& c : cases) {
    auto engine = fake_engine(
        [step = c.step](std::span<const float>,
                        std::span<const uint64_t>) -> ModelResult<ModelOutput> {
          return std::unexpected(ModelFailure{step, "boom"});
        },
        nullptr);
    // 1,000 samples are far less than a window, yet the model still runs once, so the failure is
    // reached in both forms.
    auto w = run_segmentation(engine, std::vector<float>(1000, 0.0f));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(), c.windows);
    auto k = segment_chunks(engine, std::vector<float>(1000, 0.0f));
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().message(), c.chunks);
  }
}

// The chunk form accepts only [batch, 589, 7] with enough values, while the window form takes odd
// shapes and reads them as far as they go.
TEST(Segmentation, OutputShapes) {
  auto answer = [](std::vector<int64_t> shape, size_t values) {
    return fake_engine(
        [shape, values](std::span<const float>,
                        std::span<const uint64_t>) -> ModelResult<ModelOutput> {
          return ModelOutput{shape, std::vector<float>(values, 1.0f)};
        },
        nullptr);
  };
  auto wrong = segment_chunks(answer({1, 588, 7}, 588 * 7), std::vector<float>(1000, 0.0f));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message(), "unexpected segmentation output shape [1, 588, 7]");
  // Fewer values than the batch needs: refused rather than read past the end.
  auto short_data = segment_chunks(answer({1, 589, 7}, 100), std::vector<float>(1000, 0.0f));
  ASSERT_FALSE(short_data);
  // The shape in this message is the expected one; the values are what falls short, 100 instead of
  // 4,123.
  EXPECT_EQ(short_data.error().message(), "unexpected segmentation output shape [1, 589, 7]");

  // The window form decodes what it can: a [1, R] output is one class per frame (never
  // active), a [1] output no frame, and missing values count as minus infinity.
  for (auto [shape, values] : std::vector<std::pair<std::vector<int64_t>, size_t>>{
           {{1, 589}, 589}, {{1}, 1}, {{1, 589, 7}, 10}}) {
    log::CaptureSink capture;
    // Ten values fill frame 0 and three classes of frame 1. The ones tie to class 0, and so do the
    // remaining frames, where every score is minus infinity, so nothing becomes active.
    auto r = run_segmentation(answer(shape, values), std::vector<float>(160000, 0.0f));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->segments.empty());
  }
  // Two classes a frame: the single track is active where class 1 wins.
  auto two = fake_engine(
      [](std::span<const float>, std::span<const uint64_t> starts) -> ModelResult<ModelOutput> {
        ModelOutput o{{1, 589, 2}, std::vector<float>(589 * 2, 0.0f)};
        // Only the first window gets speech. In the others both scores stay equal and the tie goes
        // to class 0. The 100 active frames last 27,000 samples, about 1.7 s, well above the
        // shortest segment kept.
        for (size_t f = 100; f < 200 && starts[0] == 0; ++f) o.values[f * 2 + 1] = 1.0f;
        return o;
      },
      nullptr);
  auto r = run_segmentation(two, std::vector<float>(160000, 0.0f));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->segments.size(), 1u);
  EXPECT_EQ(r->segments[0].track, 0u);
}

}  // namespace
}  // namespace vellumio::stt
