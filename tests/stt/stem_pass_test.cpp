#include "stt/session/stem_pass.h"

#include <gtest/gtest.h>

#include <random>

#include "stt/attribution_fixture.h"
#include "util/log.h"

namespace vellumio::stt {
namespace {

using testing::text_line;
using vault::markdown::TranscriptSegment;

std::vector<std::string> ids_of(const std::vector<TranscriptSegment>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.id);
  return out;
}

TranscriptSegment said(std::string id, std::string text, int64_t start, int64_t end,
                       std::optional<int64_t> channel) {
  auto s = text_line(std::move(id), start, end, std::nullopt, channel);
  s.text = std::move(text);
  return s;
}

// Noise whose loudness changes every 50 ms, so envelopes have a shape to follow.
std::vector<float> bursty_noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> g(0.0f, 1.0f);
  std::uniform_real_distribution<float> level(0.01f, 0.5f);
  std::vector<float> v(n);
  float l = level(rng);
  for (size_t i = 0; i < n; ++i) {
    if (i % 800 == 0) l = level(rng);
    v[i] = l * g(rng);
  }
  return v;
}

// The system stem played into the microphone: every microphone line over it is a leak, so
// only what keeps a line from being judged keeps it.
TEST(AcousticLeaks, OnlyLinesOf600msOrMoreAreJudged) {
  const auto mic = bursty_noise(16000 * 12, 1);
  const auto& system = mic;
  std::vector<TranscriptSegment> lines = {
      text_line("599", 1000, 1599, {}, 0), text_line("600", 3000, 3600, {}, 0),
      text_line("no-channel", 5000, 6000), text_line("backwards", 8000, 7000, {}, 0)};
  log::CaptureSink logs;
  remove_acoustic_leaks(lines, 1, mic, system, audio::StemOffsetEstimate{0, 0.9f});
  EXPECT_EQ(ids_of(lines), (std::vector<std::string>{"599", "no-channel", "backwards"}));
  EXPECT_TRUE(logs.contains("[acoustic-echo] system content trails mic by 0 ms (confidence 0.90)"));
  EXPECT_TRUE(logs.contains(
      "[acoustic-echo] dropped 1 of 4 mic segments as system leak (skew confidence 0.90)"));
  EXPECT_TRUE(logs.contains(log::Level::debug,
                            "[acoustic-echo] dropping mic segment 600 (3.00s-"
                            "3.60s, corr 0.9"));

  // Independent audio on the two stems leaks nothing.
  const auto other = bursty_noise(16000 * 12, 2);
  EXPECT_LT(*acoustic_leak_score(text_line("x", 3000, 5000, {}, 0), mic, other, 0), 0.5f);
  // A lagged copy is found where the lag says.
  std::vector<float> late(mic.size(), 0.0f);
  std::copy(mic.begin(), mic.end() - 4000, late.begin() + 4000);
  EXPECT_GT(*acoustic_leak_score(text_line("x", 3000, 5000, {}, 0), mic, late, 250), 0.9f);
}

TEST(AcousticLeaks, SkippedWithoutAConfidentSkewOrSystemText) {
  const auto mic = bursty_noise(16000 * 6, 3);
  const std::vector<TranscriptSegment> lines = {text_line("a", 1000, 3000, {}, 0)};
  struct Case {
    std::optional<audio::StemOffsetEstimate> skew;
    size_t system_lines;
    std::string message;
  } cases[] = {
      {std::nullopt, 1, ""},
      {audio::StemOffsetEstimate{0, 0.39f}, 1,
       "[acoustic-echo] skew confidence 0.39 below 0.40; not judging mic segments acoustically"},
      {audio::StemOffsetEstimate{0, 0.9f}, 0,
       "[acoustic-echo] system stem produced no text; keeping all mic segments rather than "
       "dropping them as leak with nothing to fall back on"},
  };
  for (const auto& c : cases) {
    log::CaptureSink logs;
    auto kept = lines;
    remove_acoustic_leaks(kept, c.system_lines, mic, mic, c.skew);
    EXPECT_EQ(ids_of(kept), std::vector<std::string>{"a"}) << c.message;
    if (!c.message.empty()) EXPECT_TRUE(logs.contains(c.message));
    if (c.message.empty()) EXPECT_FALSE(logs.contains("[acoustic-echo]"));
  }
}

TEST(SidecarShift, SystemLinesMoveOntoTheMicTimelineStoppingAtZero) {
  std::vector<TranscriptSegment> lines = {text_line("a", 300, 900, {}, 1),
                                          text_line("b", 2000, 2600, {}, 1)};
  log::CaptureSink logs;
  shift_system_lines(lines, audio::StemAlignmentSidecar{8000, 16000, 0.8f, {}});
  EXPECT_EQ(lines[0].start_time_ms, 0);
  EXPECT_EQ(lines[0].end_time_ms, 400);
  EXPECT_EQ(lines[1].start_time_ms, 1500);
  EXPECT_EQ(lines[1].end_time_ms, 2100);
  EXPECT_TRUE(logs.contains(
      "Shifting 2 system segments by -500 ms onto the mic timeline (confidence 0.80)"));

  // No sidecar, a rate of 0, or less than a millisecond: nothing moves.
  for (auto sidecar : {std::optional<audio::StemAlignmentSidecar>(),
                       std::optional(audio::StemAlignmentSidecar{8000, 0, 1.0f, {}}),
                       std::optional(audio::StemAlignmentSidecar{15, 16000, 1.0f, {}})}) {
    auto same = lines;
    shift_system_lines(same, sidecar);
    EXPECT_EQ(same, lines);
  }
}

TEST(SplitEchoPass, TheMicrophoneCopyOfSystemSpeechGoes) {
  const std::vector<TranscriptSegment> sorted = {
      said("sys", "The budget review moved to Thursday afternoon.", 10000, 13000, 1),
      said("mic", "The budget review moved to Thursday afternoon.", 11000, 14000, 0),
      said("own", "I will send the notes tonight.", 20000, 22000, 0)};
  EXPECT_EQ(ids_of(split_echo_pass(sorted)), (std::vector<std::string>{"sys", "own"}));
}

TEST(ContentWordLeaks, MicLinesMostlySaidNearbyOnTheSystemSideGo) {
  struct Case {
    std::string name;
    std::string mic_text;
    int64_t mic_start;
    bool dropped;
  } cases[] = {
      {"three of four content words nearby", "budget review moved early", 13400, true},
      {"two content words are never enough", "budget review", 13400, false},
      {"half the content words", "budget review cancelled forever", 13400, false},
      {"more than 500 ms away", "budget review moved early", 13501, false},
  };
  for (const auto& c : cases) {
    std::vector<TranscriptSegment> lines = {
        said("sys", "The budget review moved to Thursday.", 10000, 13000, 1),
        said("mic", c.mic_text, c.mic_start, c.mic_start + 2000, std::nullopt)};
    EXPECT_EQ(drop_content_word_leaks(lines), c.dropped ? 1u : 0u) << c.name;
    EXPECT_EQ(lines.size(), c.dropped ? 1u : 2u) << c.name;
  }
}

TEST(LiveOrBatch, CoverageDecides) {
  EXPECT_EQ(batch_coverage_ms({text_line("a", 0, 5000), text_line("b", 5000, 9000),
                               text_line("c", 12000, 12000), text_line("d", 20000, 21000)}),
            10000);
  struct Case {
    size_t lines;
    int64_t batch, live;
    bool keep_live;
  } cases[] = {
      {5, 70'000, 100'000, true},
      {5, 75'000, 100'000, false},  // equality does not keep the live transcript
      {5, 80'000, 100'000, false},
      {0, 0, 0, true},  // an empty batch never replaces live lines
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keep_live_transcript(c.lines, c.batch, c.live), c.keep_live) << c.batch;
  }
}

}  // namespace
}  // namespace vellumio::stt
