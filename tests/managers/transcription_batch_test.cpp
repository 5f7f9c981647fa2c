// Timed batch transcription: the pure steps (speech-span trim, progress on the file's
// timeline, one pass or chunks, segments from engine pieces, placement, end tightening) and
// the manager's operations over the tiny Whisper model with the run replaced by the test.
#include "managers/transcription/transcription_batch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <random>

#include "managers/transcribe_fixture.h"
#include "support/speech.h"
#include "util/log.h"

namespace vellumio::managers {
namespace {

using std::chrono::milliseconds;
using test_support::Gate;

// Checks batch transcription in two layers that share the audio builders below. The first calls
// the pure steps on hand-made buffers and pieces, in about the order a batch uses them: trim to
// the speech span, choose one pass or chunks, build segments, place them on the file's timeline
// and tighten their ends. The second sends whole buffers through the manager, which must have a
// model loaded beforehand, and reads the result from the segments, logs, progress calls and run
// counter. Sample positions are at 16 kHz, segment times are seconds and word times are
// milliseconds.
constexpr size_t kRate = 16000;

// Rounds to the nearest sample instead of truncating, so a product that lands just under a whole
// number does not lose a sample.
size_t at(double seconds) { return static_cast<size_t>(std::llround(seconds * kRate)); }

// Samples [from, to) set to `value`.
void fill(std::vector<float>& b, double from, double to, float value) {
  // The end is clamped to the buffer, so a range reaching past it fills only what exists, and a
  // start past it fills nothing.
  for (size_t i = at(from); i < std::min(at(to), b.size()); ++i) b[i] = value;
}

// Deterministic white noise of the given RMS.
std::vector<float> noise(double seconds, float rms, unsigned seed = 7) {
  std::mt19937 rng(seed);
  // With a mean of 0 the standard deviation equals the RMS. The generator restarts from the seed
  // on each call, so equal arguments give equal samples within a test run.
  std::normal_distribution<float> d(0.0f, rms);
  std::vector<float> out(at(seconds));
  for (auto& s : out) s = d(rng);
  return out;
}

// `more` must be a different vector from `to`: inserting a vector's own range into itself is
// undefined behaviour.
void append(std::vector<float>& to, const std::vector<float>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// espeak-ng speech of at least `seconds`, made once per length.
std::vector<float> speech(double seconds) {
  // Synthesized on the first call and then kept, so later calls only copy it. The loop below needs
  // it to be non-empty in order to end.
  static const std::vector<float> sentence = vellumio::testing::synthesize_speech_16k(
      "The quarterly planning meeting covered the budget, the hiring plan and the launch "
      "schedule for the new product line.");
  std::vector<float> out;
  while (out.size() < at(seconds)) append(out, sentence);
  // Whole sentences overshoot the length, so the last one is cut, possibly in mid-word, and the
  // result has exactly at(seconds) samples.
  out.resize(at(seconds));
  return out;
}

engines::EngineSegment piece(float start, float end, std::string text) {
  return {start, end, std::move(text)};
}

// ---- Pure steps

TEST(BatchRounding, HalfAwayFromZeroSaturatingNanZero) {
  EXPECT_EQ(round_to_u32(2.5), 3u);
  EXPECT_EQ(round_to_u32(2.4999), 2u);
  // -0.6 would round to -1, which an unsigned result cannot hold, so it becomes 0.
  EXPECT_EQ(round_to_u32(-0.6), 0u);
  EXPECT_EQ(round_to_u32(std::nan("")), 0u);
  EXPECT_EQ(round_to_u32(1e12), std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(round_to_i64(-2.5), -3);
  EXPECT_EQ(round_to_i64(std::nan("")), 0);
  EXPECT_EQ(round_to_i64(1e30), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(round_to_i64(-1e30), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(shift_ms(100, 250), 350u);
  // 100 - 250 would be -150; a time before the start of the file becomes 0. The next check is the
  // other end, where plain addition would wrap around to 3.
  EXPECT_EQ(shift_ms(100, -250), 0u);
  EXPECT_EQ(shift_ms(std::numeric_limits<uint64_t>::max() - 1, 5),
            std::numeric_limits<uint64_t>::max());
}

// Speech is padded by 4000 samples (0.25 s) on both sides and the result is kept inside the
// buffer. `whole` tells the caller that nothing was cut; no value at all means that no frame
// reached the floor.
TEST(SpeechSpanTrim, Cases) {
  struct Case {
    const char* name;
    std::vector<float> buffer;
    std::optional<SpeechSpan> span;
  };
  std::vector<Case> cases;
  cases.push_back({"silence", std::vector<float>(at(2), 0.0001f), std::nullopt});
  cases.push_back({"empty", {}, std::nullopt});
  {
    std::vector<float> b(at(5), 0.0f);
    fill(b, 0.2, 4.8, 0.1f);  // within 0.25 s of both ends
    cases.push_back({"speech near both ends", b, SpeechSpan{0, b.size(), true}});
  }
  {
    std::vector<float> b(at(5), 0.0f);
    // Speech covers samples 16000 to 48000; the padding of 4000 on each side gives 12000 to 52000.
    fill(b, 1.0, 3.0, 0.1f);
    cases.push_back({"speech in the middle", b, SpeechSpan{12000, 52000, false}});
  }
  {
    // Frame 25 starts exactly 4000 samples in: still the whole buffer; frame 26 is not.
    std::vector<float> b(8000, 0.0f);
    std::fill(b.begin() + 4000, b.end(), 0.1f);
    cases.push_back({"first speech at frame 25", b, SpeechSpan{0, 8000, true}});
    std::vector<float> c(8000, 0.0f);
    // Frames are 160 samples long, so frame 26 starts at 4160 and the padding reaches back only to
    // 160. One frame earlier it reached 0 and the buffer counted as whole.
    std::fill(c.begin() + 4160, c.end(), 0.1f);
    cases.push_back({"first speech at frame 26", c, SpeechSpan{160, 8000, false}});
  }
  {
    // The floor itself counts as speech; the short last frame is a frame of its own.
    std::vector<float> b(at(2) + 50, 0.0f);
    // Two seconds are 200 full frames, so these 50 samples form a frame of their own. The start is
    // 32000 - 4000 = 28000, and the padding after the speech is cut off at the buffer's end.
    std::fill(b.end() - 50, b.end(), 0.0005f);
    cases.push_back(
        {"speech in the short last frame", b, SpeechSpan{b.size() - 50 - 4000, b.size(), false}});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto span = trim_to_speech_span(c.buffer);
    ASSERT_EQ(span.has_value(), c.span.has_value());
    // The assertion above has shown that both are empty here, so there are no bounds to compare.
    if (!span) continue;
    EXPECT_EQ(span->start, c.span->start);
    EXPECT_EQ(span->end, c.span->end);
    EXPECT_EQ(span->whole, c.span->whole);
  }
}

// The span starts 12.4 s into a 40 s file. The offset is added before rounding: 0 gives 12, and 6
// gives 18.4 and so 18. The total passed by the caller (28 or 7) is replaced by 40, and a position
// beyond that, as with 1000, is held at 40.
TEST(OffsetProgress, ReportsOnTheWholeBuffersTimeline) {
  std::vector<std::pair<uint32_t, uint32_t>> calls;
  auto wrapped = offset_progress(
      [&](uint32_t p, uint32_t t) {
        calls.push_back({p, t});
      },
      12.4, 40.0);
  wrapped(0, 28);
  wrapped(6, 28);  // a chunk at 5.6 s of the span, rounded by the caller
  wrapped(1000, 7);
  EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, uint32_t>>{{12, 40}, {18, 40}, {40, 40}}));
}

// Both limits are inclusive: 480'000 samples are exactly 30.0 s and pass, 481'600 are 30.1 s and
// do not. Parakeet has the same rule at 300 s. An unknown family gets the shorter limit.
TEST(SinglePass, ThirtySecondsForEveryFamilyButParakeet) {
  const std::optional<EngineType> chunked_beyond_30[] = {
      EngineType::Whisper,   EngineType::SenseVoice,         EngineType::GigaAM,
      EngineType::Moonshine, EngineType::MoonshineStreaming, EngineType::Canary,
      std::nullopt};
  for (auto family : chunked_beyond_30) {
    SCOPED_TRACE(family ? int(*family) : -1);
    EXPECT_TRUE(takes_single_pass(480'000 / 16000.0f, family));
    EXPECT_FALSE(takes_single_pass(481'600 / 16000.0f, family));
  }
  EXPECT_TRUE(takes_single_pass(30.1f, EngineType::Parakeet));
  EXPECT_TRUE(takes_single_pass(300.0f, EngineType::Parakeet));
  EXPECT_FALSE(takes_single_pass(300.1f, EngineType::Parakeet));
  // Segmenting natively is a separate question from the length limit: Whisper does it and still
  // has the 30 s limit.
  EXPECT_TRUE(is_natively_segmenting(EngineType::Whisper));
  EXPECT_TRUE(is_natively_segmenting(EngineType::Parakeet));
  EXPECT_FALSE(is_natively_segmenting(EngineType::SenseVoice));
  EXPECT_FALSE(is_natively_segmenting(std::nullopt));
}

TEST(ChunkLevel, MinusFortyFiveDbfsBoundary) {
  // 20 * log10(0.0056) is about -45.04 and 20 * log10(0.0057) about -44.88, so the two levels
  // enclose the threshold closely. Pure silence gives a finite -120 where the plain logarithm
  // would be minus infinity.
  EXPECT_LT(chunk_level_dbfs(std::vector<float>(1000, 0.0056f)), kSilentChunkDbfs);
  EXPECT_GT(chunk_level_dbfs(std::vector<float>(1000, 0.0057f)), kSilentChunkDbfs);
  EXPECT_FLOAT_EQ(chunk_level_dbfs(std::vector<float>(1000, 0.0f)), -120.0f);
}

TEST(TimedSegmentsFromPieces, WhisperSentencesWithWords) {
  engines::EngineTranscript t;
  t.text = "Hello world. How are you?";
  t.segments = std::vector<engines::EngineSegment>{
      piece(0.0f, 0.5f, " Hello"), piece(0.5f, 1.0f, " world."), piece(1.2f, 1.4f, " How"),
      piece(1.4f, 1.6f, " are"),   piece(1.6f, 2.0f, " you?"),   piece(2.0f, 2.1f, " "),
      piece(2.1f, 2.2f, "")};
  // With native segmenting, pieces are joined until one ends a sentence, and each piece with text
  // also becomes a word. A segment takes its start from its first piece and its end from its last,
  // so the second runs from 1.2 to 2.0 s and not to the end of the 3 s buffer.
  auto segs = build_timed_segments(t, true, 16000 * 3);
  ASSERT_EQ(segs.size(), 2u);  // the trailing blank pieces make no sentence
  EXPECT_EQ(segs[0].text, "Hello world.");
  EXPECT_FLOAT_EQ(segs[0].start, 0.0f);
  EXPECT_FLOAT_EQ(segs[0].end, 1.0f);
  EXPECT_EQ(segs[0].words,
            (std::vector<vault::markdown::WordTiming>{{"Hello", 0, 500}, {"world.", 500, 1000}}));
  EXPECT_EQ(segs[1].text, "How are you?");
  EXPECT_FLOAT_EQ(segs[1].start, 1.2f);
  EXPECT_EQ(segs[1].words.size(), 3u);
  EXPECT_EQ(segs[1].words[2], (vault::markdown::WordTiming{"you?", 1600, 2000}));
}

TEST(TimedSegmentsFromPieces, OtherFamiliesAndNoPieces) {
  // Sub-word pieces with the raw word marker: one segment each, the marker never shown.
  engines::EngineTranscript t;
  // t.text stays empty, so the segment texts can only come from the pieces. The middle piece is a
  // marker alone and must not become a segment.
  t.segments = std::vector<engines::EngineSegment>{piece(0.1f, 0.4f, "\xE2\x96\x81hello"),
                                                   piece(0.4f, 0.5f, "\xE2\x96\x81"),
                                                   piece(0.5f, 0.9f, "\xE2\x96\x81world")};
  auto segs = build_timed_segments(t, false, 16000);
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0], (TimedSegment{"hello", {}, 0.1f, 0.4f}));
  EXPECT_EQ(segs[1], (TimedSegment{"world", {}, 0.5f, 0.9f}));

  // No pieces: one segment over the whole buffer, kept even without text.
  for (bool native : {true, false}) {
    // 24000 samples at 16 kHz make the end 1.5 s, and the text is trimmed. A missing piece list
    // here and an empty one below lead to the same single segment.
    engines::EngineTranscript plain{"  hi there ", std::nullopt};
    EXPECT_EQ(build_timed_segments(plain, native, 24000),
              (std::vector<TimedSegment>{{"hi there", {}, 0.0f, 1.5f}}));
    engines::EngineTranscript blank{"", std::vector<engines::EngineSegment>{}};
    EXPECT_EQ(build_timed_segments(blank, native, 16000),
              (std::vector<TimedSegment>{{"", {}, 0.0f, 1.0f}}));
  }
}

TEST(ChunkPlacement, ClampsNonSegmentingEnginesToTheSpeechSpan) {
  std::vector<TimedSegment> out;
  // A SenseVoice chunk of 14 s at offset 30 s, speech 3.2–11.8 s, one segment for it all.
  place_chunk_segments(
      {{"whole chunk", {}, 0.0f, 14.0f}, {"", {}, 1.0f, 2.0f}, {"before speech", {}, 0.5f, 1.0f}},
      30.0f, 3.2f, 11.8f, false, out);
  // The first segment, 0 to 14 s, is narrowed to 3.2-11.8 and moved by 30 s. The empty one is
  // dropped. The last, 0.5 to 1.0 s, lies wholly before the speech, so both its ends land on 3.2
  // and it stays with zero length.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_FLOAT_EQ(out[0].start, 33.2f);
  EXPECT_FLOAT_EQ(out[0].end, 41.8f);
  EXPECT_FLOAT_EQ(out[1].start, 33.2f);  // never ends before it starts
  EXPECT_FLOAT_EQ(out[1].end, 33.2f);

  // Whisper is not clamped; words move by the offset in milliseconds.
  out.clear();
  place_chunk_segments({{"Hi.", {{"Hi.", 100, 900}}, 0.1f, 0.9f}}, 30.0f, 3.2f, 11.8f, true, out);
  ASSERT_EQ(out.size(), 1u);
  // The start at 0.1 s lies before the speech at 3.2 s and is still kept, because the engine's own
  // times are used when it segments natively.
  EXPECT_FLOAT_EQ(out[0].start, 30.1f);
  EXPECT_FLOAT_EQ(out[0].end, 30.9f);
  EXPECT_EQ(out[0].words, (std::vector<vault::markdown::WordTiming>{{"Hi.", 30100, 30900}}));
}

TEST(EndTightening, PullsEndsBackToTheLastVoicedFrame) {
  struct Case {
    const char* name;
    double voiced_from, voiced_to;  // seconds of loud audio in a 6 s buffer
    float start, end;
    float tightened;
  };
  // Sound that stops at 2.51 s keeps a tail of 0.12 s, which gives 2.63. In the second case the
  // same tail would give 1.18, but a segment keeps at least 0.2 s, so it ends at 1.2. Without a
  // voiced frame inside the segment the end stays, apart from rounding to the millisecond.
  const Case cases[] = {
      {"last voiced frame at 2.50 s", 1.0, 2.51, 1.0f, 5.0f, 2.630f},
      {"last voiced frame at 1.05 s", 1.0, 1.06, 1.0f, 5.0f, 1.200f},
      {"200 ms segment", 1.0, 2.51, 1.0f, 1.2f, 1.2f},
      {"no voiced frame inside", 1.0, 2.51, 4.0f, 5.0f, 5.0f},
      {"end to the whole millisecond", 1.0, 2.51, 4.0f, 5.0004f, 5.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> b(at(6), 0.0f);
    fill(b, c.voiced_from, c.voiced_to, 0.1f);
    std::vector<TimedSegment> segs{{"x", {{"x", 1, 2}}, c.start, c.end}};
    tighten_segment_ends(segs, b);
    EXPECT_FLOAT_EQ(segs[0].end, c.tightened);
    EXPECT_FLOAT_EQ(segs[0].start, c.start);
    // Only the end of the segment moves; the word times are left as they were.
    EXPECT_EQ(segs[0].words, (std::vector<vault::markdown::WordTiming>{{"x", 1, 2}}));
  }
  std::vector<TimedSegment> none;
  tighten_segment_ends(none, std::vector<float>(100, 0.1f));
  EXPECT_TRUE(none.empty());
}

// ---- The manager's operations

class BatchTest : public test_support::TranscribeFixture {
 protected:
  std::vector<std::pair<uint32_t, uint32_t>> progress_calls_;
  // The callback holds a pointer to the fixture and appends without a lock, so it must not outlive
  // the test or be called from two threads at once.
  BatchProgress progress() {
    return [this](uint32_t p, uint32_t t) { progress_calls_.push_back({p, t}); };
  }
};

TEST_F(BatchTest, BelowTheSpeechFloorNothingRuns) {
  // With a model loaded, the zero runs below can only come from the trim and not from a missing
  // engine.
  ASSERT_TRUE(manager().load_model("tiny"));
  log::CaptureSink logs;
  auto segs =
      manager().transcribe_batch(std::vector<float>(at(2), 0.0004f), std::nullopt, progress());
  ASSERT_TRUE(segs) << segs.error().message();
  EXPECT_TRUE(segs->empty());
  EXPECT_EQ(runs_.load(), 0);
  EXPECT_TRUE(progress_calls_.empty());
  EXPECT_TRUE(
      logs.contains(log::Level::info,
                    "Batch audio (2.0s) is entirely below the speech floor; nothing to decode"));
}

// Unlike transcribe, these two calls report an error when the slot is empty instead of loading on
// demand. The noise is well above the speech floor, so the batch call gets past the trim and
// reaches that check.
TEST_F(BatchTest, SegmentTranscriptionNeverLoads) {
  const std::string not_loaded =
      "Model is not loaded for transcription. The meeting model must be loaded via "
      "stt::local::ensure_local_model_loaded before segment transcription is requested.";
  auto direct = manager().transcribe_segments(noise(1, 0.1f), true, std::nullopt);
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().message(), not_loaded);
  auto batch = manager().transcribe_batch(noise(1, 0.1f), std::nullopt);
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().message(), not_loaded);
  EXPECT_EQ(builds_.load(), 0);
  EXPECT_FALSE(manager().is_model_loaded());
}

TEST_F(BatchTest, OnePassUpToThirtySecondsThenChunks) {
  change([](settings::AppSettings& s) {
    s.model_unload_timeout = settings::ModelUnloadTimeout::kImmediately;
  });
  struct Case {
    size_t samples;
    int runs;
    bool chunked;
  };
  const Case cases[] = {{480'000, 1, false}, {481'600, 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    // Loaded again for each case: the case before has unloaded the model, and a batch does not
    // load one itself.
    ASSERT_TRUE(manager().load_model("tiny"));
    progress_calls_.clear();
    const int before = runs_.load();
    log::CaptureSink logs;
    // Loud noise up to both ends: nothing is trimmed, so progress is not wrapped.
    const auto buffer = noise(static_cast<double>(c.samples) / kRate, 0.1f);
    auto segs = manager().transcribe_batch(buffer, "Glossary: .", progress());
    ASSERT_TRUE(segs) << segs.error().message();
    EXPECT_EQ(runs_.load() - before, c.runs);
    EXPECT_FALSE(logs.contains("Trimming batch audio"));
    EXPECT_EQ(logs.contains(log::Level::info,
                            "Batch audio is 30.1s (Whisper — isolating decoder state per chunk); "
                            "routing through VAD-chunked transcription"),
              c.chunked);
    // "immediately" unloads once per file, after the last chunk.
    EXPECT_EQ(logs.count("Immediately unloading model after transcription"), 1u);
    EXPECT_FALSE(manager().is_model_loaded());
    if (c.chunked) {
      EXPECT_TRUE(logs.contains(log::Level::info, "Split long batch audio into 2 chunks"));
      EXPECT_TRUE(logs.contains(log::Level::debug, "Transcribing batch chunk 2/2 ("));
      // Two chunks give four reports: two at 0, one whose value is not checked here, and one at
      // the end. The 30.1 s round to a total of 30.
      ASSERT_EQ(progress_calls_.size(), 4u);
      EXPECT_EQ(progress_calls_.front(), (std::pair<uint32_t, uint32_t>{0, 30}));
      EXPECT_EQ(progress_calls_[1], (std::pair<uint32_t, uint32_t>{0, 30}));
      EXPECT_EQ(progress_calls_.back(), (std::pair<uint32_t, uint32_t>{30, 30}));
      // The engine gave no text: the chunk segments are dropped.
      EXPECT_TRUE(segs->empty());
    } else {
      EXPECT_TRUE(progress_calls_.empty());  // a single pass reports nothing
      ASSERT_EQ(segs->size(), 1u);           // the whole buffer, kept without text
      EXPECT_EQ((*segs)[0].text, "");
    }
  }
}

TEST_F(BatchTest, SilentChunksSkippedChunksTrimmedProgressOnTheFilesTimeline) {
  // 1 s of nothing, speech, quiet noise (above the speech floor, below -45 dBFS), nothing,
  // speech again, 1 s of nothing.
  std::vector<float> b(at(1), 0.0f);
  append(b, speech(25));
  // An RMS of 0.001 is -60 dBFS. That is above the speech floor of 0.0005, so it is the
  // silent-chunk check that has to remove this stretch.
  append(b, noise(32, 0.001f));
  append(b, std::vector<float>(at(3.5), 0.0f));
  append(b, speech(5));
  append(b, std::vector<float>(at(1), 0.0f));
  // The parts add up to 67.5 s, which rounds away from zero to 68.
  const uint32_t total = round_to_u32(static_cast<double>(b.size()) / kRate);
  const auto span = trim_to_speech_span(b);
  // The test means something only if the head is really cut: with a whole span, progress would not
  // be wrapped and the expectations below would not apply.
  ASSERT_TRUE(span && !span->whole);
  const uint32_t head = round_to_u32(static_cast<double>(span->start) / kRate);
  ASSERT_TRUE(manager().load_model("tiny"));
  log::CaptureSink logs;
  auto segs = manager().transcribe_batch(b, std::nullopt, progress());
  ASSERT_TRUE(segs) << segs.error().message();
  EXPECT_TRUE(
      logs.contains(log::Level::info, "Trimming batch audio to its speech span: 67.5s -> "));
  EXPECT_TRUE(logs.contains(log::Level::info, "Split long batch audio into 3 chunks"));
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "Skipping 1 silent chunk(s) of 3 (no VAD speech, RMS < -45 dBFS)"));
  // The silent chunk was already skipped and is not counted here; both remaining chunks contain
  // sound above the floor, so none is dropped.
  EXPECT_TRUE(logs.contains(log::Level::info,
                            "Chunk speech-span trim: dropped 0 chunk(s) with no audio above the "
                            "floor, removed "));
  EXPECT_TRUE(logs.contains(log::Level::info, "Batch produced 0 segments across 2 chunks"));
  EXPECT_EQ(runs_.load(), 2);
  // Wrapped: the cut head comes first, the whole file's length is the total.
  ASSERT_EQ(progress_calls_.size(), 4u);
  EXPECT_EQ(head, 1u);
  EXPECT_EQ(progress_calls_[0], (std::pair<uint32_t, uint32_t>{head, total}));
  EXPECT_EQ(progress_calls_[1], (std::pair<uint32_t, uint32_t>{head, total}));
  // The second speech starts 1 + 25 + 32 + 3.5 = 61.5 s into the file. The range leaves room for
  // where the chunker places its cut and for rounding.
  EXPECT_GE(progress_calls_[2].first, 60u);
  EXPECT_LE(progress_calls_[2].first, 62u);
  // The span's own end, moved by the head: the cut tail is never counted as processed.
  const uint32_t span_total = round_to_u32(static_cast<double>(span->end - span->start) / kRate);
  // The wrapper rounds after adding the offset. Since span_total is a whole number, that equals
  // adding the rounded head, so the sum is exact.
  EXPECT_EQ(progress_calls_[3], (std::pair<uint32_t, uint32_t>{head + span_total, total}));
}

TEST_F(BatchTest, AnEngineErrorOnAnyChunkFailsTheWholeCall) {
  ASSERT_TRUE(manager().load_model("tiny"));
  // runs_ already includes the current run when this is called, so the first chunk succeeds and
  // the second fails. The first chunk's result is given up with it.
  run_ = [this] { return runs_.load() == 2 ? 8 : 0; };
  auto segs = manager().transcribe_batch(noise(35, 0.1f), std::nullopt);
  ASSERT_FALSE(segs);
  EXPECT_EQ(segs.error().message(),
            "Whisper transcription failed: inference error: Failed to run the decoder.");
  EXPECT_EQ(runs_.load(), 2);
  EXPECT_TRUE(manager().is_model_loaded());  // a failed engine stays loaded
}

TEST_F(BatchTest, AChunkerFailureFallsBackToOnePass) {
  vellumio::testing::TempDir no_resources;
  // Without the VAD the 35 s cannot be split by speech. A dictation would then use fixed windows,
  // but a batch decodes the whole buffer in one run and, as with other single passes, reports no
  // progress.
  platform::set_resource_dir(no_resources.path());
  ASSERT_TRUE(manager().load_model("tiny"));
  log::CaptureSink logs;
  auto segs = manager().transcribe_batch(noise(35, 0.1f), std::nullopt, progress());
  ASSERT_TRUE(segs) << segs.error().message();
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "VAD chunking failed (Failed to create Silero VAD: "));
  EXPECT_TRUE(
      logs.contains(log::Level::warn, "); falling back to single-shot batch transcription"));
  EXPECT_FALSE(logs.contains("Split long batch audio"));
  EXPECT_EQ(runs_.load(), 1);
  EXPECT_TRUE(progress_calls_.empty());
  // No tightening on this path: the whole-buffer segment keeps its end.
  ASSERT_EQ(segs->size(), 1u);
  EXPECT_FLOAT_EQ((*segs)[0].end, 35.0f);
}

TEST_F(BatchTest, SegmentTranscriptionWaitsForAnEngineOutOnADictation) {
  ASSERT_TRUE(manager().load_model("tiny"));
  Gate running;
  run_ = [&] {
    // Holds the dictation's run alone; the batch's run is the second one and passes straight
    // through.
    if (runs_.load() == 1) running.wait();
    return 0;
  };
  auto dictation =
      std::async(std::launch::async, [&] { return manager().transcribe(noise(1, 0.1f)); });
  running.wait_for_waiters(1);  // the dictation has the engine out, mid-run
  auto batch = std::async(std::launch::async, [&] {
    return manager().transcribe_segments(noise(1, 0.1f), true, std::nullopt);
  });
  // An engine that is out on another call is not the same as an empty slot: the batch waits for it
  // and does not return the "not loaded" error. The checks before the gate opens are EXPECT,
  // because an early return would block in the futures' destructors.
  EXPECT_EQ(batch.wait_for(milliseconds(200)), std::future_status::timeout);
  running.open();
  auto d = dictation.get();
  auto s = batch.get();
  ASSERT_TRUE(d) << d.error().message();
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(builds_.load(), 1);
  EXPECT_EQ(runs_.load(), 2);
}

}  // namespace
}  // namespace vellumio::managers
