/*
 * Feeds synthetic noise with a known shift to the stem-offset and alignment estimators, then
 * covers the reference shift and warp, the JSON sidecar beside a recording, and the choice of skew
 * for the mix. One sign rule runs through it: a positive lag means the system stem carries the
 * mic's content later, a negative one earlier. Noise comes from fixed seeds, so the inputs repeat
 * from run to run. The sidecar tests write into a temporary directory and read back through the
 * public reader, and captured log lines are checked where the log is part of the behaviour.
 */
#include "audio/alignment.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <random>

#include "support/german_locale.h"
#include "support/noise.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace vellumio::audio {
namespace {

namespace fs = std::filesystem;
using vellumio::testing::bursty_noise;
using vellumio::testing::read_file;
using vellumio::testing::TempDir;
using vellumio::testing::write_file;

// The system stem: the mic content found `lag` samples later (lag may be negative).
std::vector<float> delayed(const std::vector<float>& mic, int64_t lag) {
  // The result keeps the mic's length, so content pushed past either end is dropped and the
  // vacated stretch stays zero: {1, 2, 3, 4} gives {0, 0, 1, 2} for lag 2 and {3, 4, 0, 0} for lag
  // -2.
  std::vector<float> out(mic.size(), 0.0f);
  for (size_t i = 0; i < mic.size(); ++i) {
    // The index is made signed before the lag is added; in size_t a negative lag would wrap to a
    // huge position.
    const int64_t j = int64_t(i) + lag;
    if (j >= 0 && j < int64_t(out.size())) out[size_t(j)] = mic[i];
  }
  return out;
}

TEST(EstimateStemOffset, KnownLagOfEachSign) {
  constexpr uint32_t kRate = 16000;
  const auto mic = bursty_noise(kRate * 20, kRate, 7);
  // At 16 kHz a 10 ms hop is 160 samples, so these lags are 30, -50 and 0 whole hops. Being on the
  // hop grid is what allows an exact comparison below.
  for (int64_t lag : {int64_t(4800), int64_t(-8000), int64_t(0)}) {
    auto e = estimate_stem_offset(mic, delayed(mic, lag), kRate, 5.0f);
    ASSERT_TRUE(e) << lag;
    EXPECT_EQ(e->lag, lag);
    EXPECT_GT(e->confidence, 0.9f);
  }
}

TEST(EstimateStemOffset, NothingToMeasure) {
  const auto mic = bursty_noise(16000 * 20, 16000, 3);
  // 2K + 32 hops are needed: 5 s → K = 500 → 10.32 s of envelope.
  std::vector<float> short_mic(mic.begin(), mic.begin() + 16000 * 10);
  // 10 s give only 1000 hops, short of the 1032 needed.
  EXPECT_FALSE(estimate_stem_offset(short_mic, short_mic, 16000, 5.0f));
  // An all-zero stem is refused outright, unlike the steady non-zero level tested further down,
  // which yields an estimate with confidence 0.
  EXPECT_FALSE(estimate_stem_offset(mic, std::vector<float>(mic.size(), 0.0f), 16000, 5.0f));
  // At 99 Hz a 10 ms hop is 0.99 of a sample, less than one whole sample. The stems are long
  // enough, so the rate alone causes the refusal.
  EXPECT_FALSE(estimate_stem_offset(mic, mic, 99, 0.5f));
}

TEST(EstimateStemOffset, AQuarterSecondDelayAndTheShortestSearchableStems) {
  constexpr uint32_t kRate = 16000;
  const auto mic = bursty_noise(kRate * 20, kRate, 21);
  auto e = estimate_stem_offset(mic, delayed(mic, 4000), kRate, 5.0f);
  ASSERT_TRUE(e);
  // 4000 samples are 25 hops; the tolerance is one hop either way.
  EXPECT_NEAR(double(e->lag), 4000.0, 160.0);

  // A 5 s reach needs 2 x 500 + 32 = 1032 envelope frames of 160 samples in each stem.
  for (size_t frames : {size_t(1031), size_t(1032)}) {
    std::vector<float> a(mic.begin(), mic.begin() + frames * 160);
    // Both sides of the limit are tried: 1031 frames (164960 samples) give no estimate, 1032
    // frames (165120 samples) give one.
    EXPECT_EQ(estimate_stem_offset(a, a, kRate, 5.0f).has_value(), frames == 1032) << frames;
  }
}

// A reach that is negative or not a number searches lag 0 alone instead of nothing.
TEST(EstimateStemOffset, ANegativeReachSearchesOnlyLagZero) {
  const auto mic = bursty_noise(16000 * 2, 16000, 5);
  for (float reach : {-1.0f, std::nanf("")}) {
    // The stems really are 1600 samples, or 10 hops, apart. Getting 0 back shows that no other lag
    // was tried.
    auto e = estimate_stem_offset(mic, delayed(mic, 1600), 16000, reach);
    ASSERT_TRUE(e) << reach;
    EXPECT_EQ(e->lag, 0);
  }
}

// A steady level has no envelope shape: every lag scores 0, and the first of the equal scores
// (m = -K, the largest positive lag) is kept.
TEST(EstimateStemOffset, EqualScoresKeepTheFirst) {
  const std::vector<float> steady(2000, 0.5f);
  auto e = estimate_stem_offset(steady, steady, 1000, 0.5f);  // hop 10, K = 50
  ASSERT_TRUE(e);
  // The lag is -m times the hop, so m = -50 with a hop of 10 gives 500.
  EXPECT_EQ(e->lag, 500);
  EXPECT_EQ(e->confidence, 0.0f);
}

// 120 s stems at 48 kHz whose lag starts at 4800 samples and drifts by 20 ppm (115 samples
// over the recording). Lags are measured on 10 ms hops (480 samples), so the drift itself is
// below the estimator's resolution: every window finds the starting lag.
TEST(EstimateStemAlignment, DriftOf20ppm) {
  constexpr uint32_t kRate = 48000;
  const size_t n = kRate * 120;
  const auto mic = bursty_noise(n, kRate, 11);
  // The extra 6000 samples hold the tail, which ends about 4800 + 115 samples after the mic's end.
  std::vector<float> sys(n + 6000, 0.0f);
  for (size_t j = 0; j < sys.size(); ++j) {
    // Inverts j = 4800 + i * (1 + 20e-6) to find which mic position is heard at system sample j.
    // For example j = 1004820 comes from i = 1000000.
    const double i = (double(j) - 4800.0) / (1.0 + 20e-6);
    // The lower bound keeps a negative position out of the size_t cast; the upper one keeps mic[k
    // + 1] inside the stem.
    if (i >= 0 && i + 1 < double(n)) {
      const size_t k = size_t(i);
      sys[j] = mic[k] + (mic[k + 1] - mic[k]) * float(i - double(k));
    }
  }
  auto m = estimate_stem_alignment(mic, sys, kRate);
  ASSERT_TRUE(m);
  // 120 s divide into four windows of 30 s.
  EXPECT_EQ(m->windows, 4u);
  EXPECT_NEAR(m->intercept, 4800.0, 1.0);
  // The slope is drift per sample, so multiplied by the length it is the drift over the whole
  // recording. It has to stay under one 480-sample hop.
  EXPECT_LT(std::abs(m->slope) * double(n), 480.0);
  EXPECT_GT(m->confidence, 0.9f);
}

TEST(EstimateStemAlignment, RefusalsAndWindowCounts) {
  constexpr uint32_t kRate = 8000;
  const auto mic = bursty_noise(kRate * 120, kRate, 5);
  // Under 90 s of common length.
  std::vector<float> short_mic(mic.begin(), mic.begin() + kRate * 89);
  EXPECT_FALSE(estimate_stem_alignment(short_mic, short_mic, kRate));
  // Unrelated stems: no global confidence.
  EXPECT_FALSE(estimate_stem_alignment(mic, bursty_noise(mic.size(), kRate, 99), kRate));

  // Only the first 2 or 3 windows match; the rest of the system stem is other noise.
  for (size_t good : {2u, 3u}) {
    // Rebuilt on each pass, so the part copied for one count doesn't leak into the next.
    std::vector<float> sys = bursty_noise(mic.size(), kRate, 42);
    std::copy(mic.begin(), mic.begin() + long(good * 30 * kRate), sys.begin());
    auto m = estimate_stem_alignment(mic, sys, kRate);
    if (good == 2) {
      EXPECT_FALSE(m);
    } else {
      ASSERT_TRUE(m);
      // Only matching windows are counted: the stems hold four, and the fourth is unrelated noise.
      // Three are enough for a result, two are not.
      EXPECT_EQ(m->windows, 3u);
    }
  }
  // A system stem that ends early: the windows are counted over the common length.
  std::vector<float> sys(mic.begin(), mic.begin() + kRate * 95);
  auto m = estimate_stem_alignment(mic, sys, kRate);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->windows, 3u);
  EXPECT_NEAR(m->intercept, 0.0, 1.0);
}

// A positive shift drops samples from the front, a negative one puts zeros there and lengthens the
// result (4 + 2 = 6). A shift equal to or beyond the length must give an empty vector, not a
// wrapped size.
TEST(References, ShiftAndWarp) {
  const std::vector<float> sys{1, 2, 3, 4};
  EXPECT_EQ(shift_system_reference(sys, 2), (std::vector<float>{3, 4}));
  EXPECT_EQ(shift_system_reference(sys, 4), std::vector<float>{});
  EXPECT_EQ(shift_system_reference(sys, 9), std::vector<float>{});
  EXPECT_EQ(shift_system_reference(sys, -2), (std::vector<float>{0, 0, 1, 2, 3, 4}));
  EXPECT_EQ(shift_system_reference(sys, 0), sys);
  // rate 100 → lead of 2 samples; intercept -4 puts the first outputs before the start.
  EXPECT_EQ(warp_system_reference(sys, -4.0, 0.0, 6, 100), (std::vector<float>{0, 0, 1, 2, 3, 4}));
  // Half-sample positions interpolate; past the end is 0.
  EXPECT_EQ(warp_system_reference(sys, -1.5, 0.0, 4, 100),
            (std::vector<float>{1.5f, 2.5f, 3.5f, 2.0f}));
  // With slope 0, output i reads input position i + intercept + lead. Here output 0 reads 0 + 10 +
  // 2 = 12, past the four samples. In the half-sample case output 0 reads 0.5, between 1 and 2,
  // and output 3 reads 3.5, halfway from 4 to the silence after it, hence 2.0.
  EXPECT_EQ(warp_system_reference(sys, 10.0, 0.0, 2, 100), (std::vector<float>{0, 0}));
}

TEST(Sidecar, PathRule) {
  EXPECT_EQ(stem_alignment_sidecar_path("/m/s1.wav"), fs::path("/m/s1-alignment.json"));
  // Only the last extension is removed, so stems that differ before it keep separate sidecars.
  EXPECT_EQ(stem_alignment_sidecar_path("/m/a.b.wav"), fs::path("/m/a.b-alignment.json"));
  EXPECT_EQ(stem_alignment_sidecar_path("/m/noext"), fs::path("/m/noext-alignment.json"));
  // A leading dot belongs to the name and does not start an extension.
  EXPECT_EQ(stem_alignment_sidecar_path("/m/.hidden"), fs::path("/m/.hidden-alignment.json"));
}

TEST(Sidecar, ReadTable) {
  struct Case {
    std::string text;
    std::optional<StemAlignmentSidecar> want;
  };
  // A missing source reads as kSignal and unknown fields are ignored. A missing required field, a
  // repeated key, text after the object, a negative rate or an unknown source name rejects the
  // whole file.
  const std::vector<Case> cases = {
      {R"({"sys_trails_mic_samples": -4800, "sample_rate": 48000, "confidence": 0.8})",
       StemAlignmentSidecar{-4800, 48000, 0.8f, AlignmentSource::kSignal}},
      {R"({"sys_trails_mic_samples": 960, "sample_rate": 48000, "confidence": 0, "source": "timestamps"})",
       StemAlignmentSidecar{960, 48000, 0.0f, AlignmentSource::kTimestamps}},
      {R"({"sys_trails_mic_samples": 1, "sample_rate": 48000, "confidence": 0.5, "extra": [1]})",
       StemAlignmentSidecar{1, 48000, 0.5f, AlignmentSource::kSignal}},
      {R"({"sys_trails_mic_samples": 1, "sample_rate": 48000})", std::nullopt},
      {R"({"sys_trails_mic_samples": 1, "sys_trails_mic_samples": 2, "sample_rate": 48000, "confidence": 0.5})",
       std::nullopt},
      {R"({"sys_trails_mic_samples": 1, "sample_rate": 48000, "confidence": 0.5} trailing)",
       std::nullopt},
      {R"({"sys_trails_mic_samples": 1, "sample_rate": -1, "confidence": 0.5})", std::nullopt},
      {R"({"sys_trails_mic_samples": 1, "sample_rate": 48000, "confidence": 0.5, "source": "guess"})",
       std::nullopt},
  };
  TempDir dir;
  for (const auto& c : cases) {
    write_file(dir / "s1-alignment.json", c.text);
    // A new sink for each row keeps one row's warning from counting for another.
    log::CaptureSink logs;
    EXPECT_EQ(read_stem_alignment_sidecar(dir / "s1.wav"), c.want) << c.text;
    // The warning must appear exactly when the sidecar is rejected; an accepted one must not log
    // it.
    EXPECT_EQ(logs.contains(log::Level::warn, "Ignoring malformed stem-alignment sidecar"), !c.want)
        << c.text;
  }
  log::CaptureSink logs;
  EXPECT_FALSE(read_stem_alignment_sidecar(dir / "missing.wav"));
  // Having no sidecar is an ordinary state, so it is not logged, unlike a malformed one.
  EXPECT_TRUE(logs.lines().empty());
  write_file(dir / "s1-alignment.json", R"({"sys_trails_mic_samples": 1, "sample_rate": 48000})");
  read_stem_alignment_sidecar(dir / "s1.wav");
  EXPECT_TRUE(logs.contains("missing field `confidence`"));
}

TEST(Sidecar, WriterLayoutRoundTrips) {
  const StemAlignmentSidecar s{-4800, 48000, 0.85f, AlignmentSource::kTimestamps};
  // The confidence is written as 0.85, not with the digits of the nearest float, and there is no
  // newline after the closing brace.
  EXPECT_EQ(render_stem_alignment_sidecar(s),
            "{\n  \"sys_trails_mic_samples\": -4800,\n  \"sample_rate\": 48000,\n"
            "  \"confidence\": 0.85,\n  \"source\": \"timestamps\"\n}");
  TempDir dir;
  write_file(dir / "x-alignment.json", render_stem_alignment_sidecar(s));
  EXPECT_EQ(read_stem_alignment_sidecar(dir / "x.wav"), s);
}

// The window's toolkit sets LC_NUMERIC from the desktop's locale: with a decimal comma the
// confidence is still written as it is.
TEST(Sidecar, TheConfidenceIsWrittenWhateverTheNumericLocale) {
  vellumio::testing::GermanLocale german;
  if (!german.built()) GTEST_SKIP() << "localedef cannot build de_DE.UTF-8";
  // Copied into a string because a later setlocale call may overwrite the storage the returned
  // pointer refers to.
  const std::string was = std::setlocale(LC_NUMERIC, nullptr);
  ASSERT_NE(std::setlocale(LC_NUMERIC, german.kName), nullptr);
  // Without a real decimal comma in force the test would prove nothing.
  ASSERT_EQ(std::localeconv()->decimal_point[0], ',');
  const std::string text =
      render_stem_alignment_sidecar({-4800, 48000, 0.85f, AlignmentSource::kSignal});
  // The locale is process-wide, so it is put back before the check.
  std::setlocale(LC_NUMERIC, was.c_str());
  EXPECT_NE(text.find("\"confidence\": 0.85,"), std::string::npos) << text;
}

TEST(SelectMixSkew, Table) {
  constexpr int64_t kMs = 1'000'000;
  struct Case {
    const char* name;
    std::optional<StemOffsetEstimate> signal;
    bool tap;
    // Start instants in nanoseconds. Mic minus system gives the lag: 0 - 100 ms = -100 ms, or
    // -4800 samples at 48 kHz.
    std::optional<int64_t> mic_ns, sys_ns;
    // A negative lag fills the first value and a positive one the second, as a positive amount;
    // the other stays 0.
    MixSkew want;
    // nullopt means that no sidecar is left behind.
    std::optional<StemAlignmentSidecar> sidecar;
    const char* log;
  };
  // A confident signal wins unless the stamps differ from it by more than a second; exactly 48000
  // samples still passes, 48001 does not. Stamps alone are used only without a tap. With a tap
  // they just check the signal, but replace it when it is too far off.
  const std::vector<Case> cases = {
      {"stamps only",
       std::nullopt,
       false,
       0,
       100 * kMs,
       {4800, 0},
       StemAlignmentSidecar{-4800, 48000, 0.0f, AlignmentSource::kTimestamps},
       "Mix skew correction (timestamps): system content trails mic by -4800 samples (-100 ms)"},
      {"signal wins",
       StemOffsetEstimate{960, 0.7f},
       false,
       0,
       500 * kMs,
       {0, 960},
       StemAlignmentSidecar{960, 48000, 0.7f, AlignmentSource::kSignal},
       "Stem skew sources disagree by 520 ms (signal 20 ms, stamps -500 ms) for 's1'; trusting the "
       "signal measurement"},
      {"weak signal, tap present",
       StemOffsetEstimate{960, 0.3f},
       true,
       0,
       100 * kMs,
       {0, 0},
       std::nullopt,
       "No stem skew available for 's1' (no leak to measure, stamps mic=true sys=true); mixing "
       "without correction"},
      {"signal with tap",
       StemOffsetEstimate{-480, 0.9f},
       true,
       std::nullopt,
       std::nullopt,
       {480, 0},
       StemAlignmentSidecar{-480, 48000, 0.9f, AlignmentSource::kSignal},
       "Mix skew correction (signal): system content trails mic by -480 samples (-10 ms)"},
      // The same phrase said on both sides of a short meeting: the signal matches it seconds
      // away from where the start instants put the system stem.
      {"shared phrase, tap stamps agree on none",
       StemOffsetEstimate{226560, 0.43f},
       true,
       0,
       0,
       {0, 0},
       StemAlignmentSidecar{0, 48000, 0.0f, AlignmentSource::kTimestamps},
       "Stem skew sources disagree by 4720 ms (signal 4720 ms at confidence 0.43, stamps 0 ms) "
       "for 's1'; the signal matched content both sides share, not an echo; trusting the start "
       "instants"},
      {"shared phrase, screen stream",
       StemOffsetEstimate{-96000, 0.64f},
       false,
       30 * kMs,
       0,
       {0, 1440},
       StemAlignmentSidecar{1440, 48000, 0.0f, AlignmentSource::kTimestamps},
       "trusting the start instants"},
      {"echo within a second of the stamps",
       StemOffsetEstimate{48000 + 960, 0.5f},
       true,
       20 * kMs,
       0,
       {0, 48960},
       StemAlignmentSidecar{48960, 48000, 0.5f, AlignmentSource::kSignal},
       "Stem skew sources disagree by 1000 ms (signal 1020 ms, stamps 20 ms) for 's1'; trusting "
       "the signal measurement"},
      {"echo a sample over a second from the stamps",
       StemOffsetEstimate{48961, 0.5f},
       true,
       20 * kMs,
       0,
       {0, 960},
       StemAlignmentSidecar{960, 48000, 0.0f, AlignmentSource::kTimestamps},
       "Mix skew correction (timestamps): system content trails mic by 960 samples (20 ms)"},
      {"real echo, tap stamps agree",
       StemOffsetEstimate{1200, 0.8f},
       true,
       10 * kMs,
       0,
       {0, 1200},
       StemAlignmentSidecar{1200, 48000, 0.8f, AlignmentSource::kSignal},
       "Mix skew correction (signal): system content trails mic by 1200 samples (25 ms)"},
      {"no signal, tap stamps alone",
       std::nullopt,
       true,
       10 * kMs,
       0,
       {0, 0},
       std::nullopt,
       "No stem skew available for 's1'"},
  };
  for (const auto& c : cases) {
    // A new directory for each row, so a sidecar written by an earlier row can't be found by one
    // that expects none.
    TempDir dir;
    log::CaptureSink logs;
    const MixSkew got =
        select_mix_skew({"s1", dir / "s1.wav", c.signal, c.tap, c.mic_ns, c.sys_ns});
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(read_stem_alignment_sidecar(dir / "s1.wav"), c.sidecar) << c.name;
    EXPECT_TRUE(logs.contains(c.log)) << c.name;
  }
}

}  // namespace
}  // namespace vellumio::audio
