// Stem energy attribution: per-second loudness of the two stems into turns, and turns onto
// transcript lines.
#include "stt/speakers/stem_attribution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stt/attribution_fixture.h"
#include "stt/session/session_service.h"
#include "stt/wav_fixture.h"
#include "support/temp_dir.h"

namespace vellumio::stt {
namespace {

using vault::markdown::TranscriptSegment;
namespace fs = std::filesystem;

// One stretch of a stem: `seconds` long at RMS `level` (alternating ±level).
struct Stretch {
  double seconds;
  float level;
};

void write_stem(const fs::path& p, uint32_t rate, const std::vector<Stretch>& stretches) {
  std::vector<float> samples;
  for (const auto& s : stretches) {
    const size_t n = size_t(std::llround(s.seconds * rate));
    for (size_t i = 0; i < n; ++i) samples.push_back(i % 2 ? -s.level : s.level);
  }
  testing::write_float_wav(p, rate, samples);
}

TEST(StemAudio, RmsFramesDividesEachFrameByItsOwnLength) {
  EXPECT_TRUE(rms_frames({}, 4).empty());
  // Two and a half frames: the last value is over the half frame alone.
  const std::vector<float> x = {3, -4, 1, 1, 0.5f};
  auto rms = rms_frames(x, 2);
  ASSERT_EQ(rms.size(), 3u);
  EXPECT_FLOAT_EQ(rms[0], std::sqrt(12.5f));
  EXPECT_FLOAT_EQ(rms[1], 1.0f);
  EXPECT_FLOAT_EQ(rms[2], 0.5f);
  EXPECT_EQ(rms_frames(x, 16), std::vector<float>{std::sqrt((9 + 16 + 1 + 1 + 0.25f) / 5)});
}

TEST(StemEnergy, TurnsFromTheLouderStem) {
  struct Case {
    const char* name;
    uint32_t rate;
    std::vector<Stretch> mic, sys;
    std::vector<StemTurn> turns;
  };
  const std::vector<Case> cases = {
      {"equal levels go to the user", 16000, {{1, 0.02f}}, {{1, 0.02f}}, {{"You", 0, 1000}}},
      {"quiet microphone, loud system",
       16000,
       {{1, 0.004f}},
       {{1, 0.5f}},
       {{"SPEAKER_1", 0, 1000}}},
      {"0.005 exactly is speech", 16000, {{1, 0.005f}}, {{1, 0.001f}}, {{"You", 0, 1000}}},
      {"a silent second splits the user's turns",
       16000,
       {{3, 0.1f}, {1, 0.0f}, {1, 0.1f}},
       {{5, 0.0f}},
       {{"You", 0, 3000}, {"You", 4000, 5000}}},
      {"the shorter stem is silent past its end",
       48000,
       // 3.5 s: its fourth chunk is half a second long and loud over that half.
       {{3, 0.1f}, {0.5, 0.006f}},
       {{4, 0.0f}, {1, 0.01f}},
       {{"You", 0, 4000}, {"SPEAKER_1", 4000, 5000}}},
      {"changes of side",
       16000,
       {{1, 0.3f}, {1, 0.01f}, {1, 0.3f}},
       {{1, 0.01f}, {1, 0.3f}, {1, 0.01f}},
       {{"You", 0, 1000}, {"SPEAKER_1", 1000, 2000}, {"You", 2000, 3000}}},
      {"both silent", 16000, {{2, 0.001f}}, {{2, 0.0f}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vellumio::testing::TempDir dir;
    write_stem(dir / "mic.wav", c.rate, c.mic);
    write_stem(dir / "sys.wav", c.rate, c.sys);
    auto turns = stem_energy_turns(dir / "mic.wav", dir / "sys.wav");
    ASSERT_TRUE(turns) << turns.error().message();
    EXPECT_EQ(*turns, c.turns);
  }
}

TEST(StemEnergy, UnreadableStemsAreErrors) {
  vellumio::testing::TempDir dir;
  write_stem(dir / "ok.wav", 16000, {{1, 0.1f}});
  testing::WavBytes zero_hz;
  zero_hz.sample_rate = 0;
  zero_hz.data = std::string(3200, '\1');
  testing::write_wav(dir / "zero.wav", zero_hz);
  vellumio::testing::write_file(dir / "text.wav", "not a wav file at all");

  EXPECT_FALSE(stem_energy_turns(dir / "ok.wav", dir / "zero.wav"));
  EXPECT_FALSE(stem_energy_turns(dir / "zero.wav", dir / "ok.wav"));
  EXPECT_FALSE(stem_energy_turns(dir / "ok.wav", dir / "missing.wav"));
  EXPECT_FALSE(stem_energy_turns(dir / "text.wav", dir / "ok.wav"));
}

TranscriptSegment line(int64_t start, int64_t end, std::optional<std::string> speaker = {},
                       std::optional<int64_t> channel = {}) {
  TranscriptSegment s;
  s.start_time_ms = start;
  s.end_time_ms = end;
  s.speaker = std::move(speaker);
  s.channel = channel;
  return s;
}

TEST(StemLabelling, LinesTakeTheTurnOverlappingThemMost) {
  const std::vector<StemTurn> turns = {
      {"You", 0, 1000}, {"SPEAKER_1", 1000, 3000}, {"You", 5000, 6000}};
  struct Case {
    const char* name;
    TranscriptSegment seg;
    std::optional<std::string> speaker;
  };
  const std::vector<Case> cases = {
      {"midpoint 1500 weighs both neighbours", line(900, 2100), "SPEAKER_1"},
      {"equal overlaps go to the earlier turn", line(500, 1500, "x"), "You"},
      {"a line in the silence keeps its speaker", line(3200, 4800, "Bob"), "Bob"},
      {"a line with a channel is left alone", line(0, 1000, "SPEAKER_1", 1), "SPEAKER_1"},
      {"a microphone line is left alone too", line(1000, 3000, "You", 0), "You"},
      {"past the last turn", line(5500, 9000), "You"},
      {"an empty line at a boundary", line(1000, 1000, "x"), "x"},
      {"negative times count as 0", line(-500, 800), "You"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TranscriptSegment> t = {c.seg};
    label_segments_by_turns(t, turns);
    EXPECT_EQ(t[0].speaker, c.speaker);
  }
  std::vector<TranscriptSegment> untouched = {line(0, 1000, "x")};
  label_segments_by_turns(untouched, {});
  EXPECT_EQ(untouched[0].speaker, "x");
}

}  // namespace
}  // namespace vellumio::stt
