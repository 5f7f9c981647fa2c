/*
 * Drives the streaming resampler and the one-shot 16 kHz conversion. Input is pushed in pieces,
 * collected into blocks of kResamplerBlock samples and handed to a RateConverter, whose output is
 * cut into frames of equal length for a sink. With equal rates the samples go into frames
 * unconverted. finish pads what is left, emits it and leaves the resampler empty. Some tests pass
 * a scripted converter to make block boundaries visible; the others leave that argument out and
 * run what create supplies.
 */
#include "audio/audio_toolkit/audio/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace vellumio::audio {
namespace {

using std::chrono::milliseconds;

// Returns round(1024 × ratio) samples per block, each the block's index, so frames show
// which blocks they came from.
class FakeConverter : public RateConverter {
 public:
  // The counter is optional and not owned. It has to outlive the Resampler, which takes over this
  // converter and calls it until finish.
  explicit FakeConverter(double ratio, int* calls = nullptr) : ratio_(ratio), calls_(calls) {}
  bool process(std::span<const float> block, std::vector<float>& out) override {
    // Holds for the block finish makes too: 1023 leftover samples still arrive here as a full
    // block.
    EXPECT_EQ(block.size(), kResamplerBlock);
    if (calls_) ++*calls_;
    // The value is the first sample of the block. With ramp() the blocks therefore give 1, 1025,
    // 2049 and so on.
    out.assign(size_t(std::lround(1024 * ratio_)), block[0]);
    return true;
  }

 private:
  double ratio_;
  int* calls_;
};

struct Collected {
  std::vector<std::vector<float>> frames;
  // The sink points at this object, so the object must stay in place while the sink is used. The
  // samples are copied because the span is only a view.
  FrameSink sink() {
    return [this](std::span<const float> f) { frames.emplace_back(f.begin(), f.end()); };
  }
  size_t total() const {
    size_t n = 0;
    for (auto& f : frames) n += f.size();
    return n;
  }
};

// Starts at 1, so a zero in the output can only be padding.
std::vector<float> ramp(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = float(i + 1);
  return v;
}

TEST(Resampler, PassThroughFramesAndPadsAtFinish) {
  // 48000 × 0.010 s gives 480 samples per frame. The 1000 samples pushed below make two frames and
  // leave 40, which finish fills up with 440 zeros.
  auto r = Resampler::create(48000, 48000, milliseconds(10));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->pass_through());
  Collected c;
  const auto in = ramp(1000);
  r->push(in, c.sink());
  ASSERT_EQ(c.frames.size(), 2u);
  EXPECT_EQ(c.frames[0], std::vector<float>(in.begin(), in.begin() + 480));
  EXPECT_EQ(c.frames[1], std::vector<float>(in.begin() + 480, in.begin() + 960));
  r->finish(c.sink());
  ASSERT_EQ(c.frames.size(), 3u);
  std::vector<float> last(in.begin() + 960, in.end());
  last.resize(480, 0.0f);
  EXPECT_EQ(c.frames[2], last);
  // finish is the reset: a second one emits nothing.
  r->finish(c.sink());
  EXPECT_EQ(c.frames.size(), 3u);
}

TEST(Resampler, NothingBeforeAWholeBlockThenPaddedAtFinish) {
  int calls = 0;
  auto r = Resampler::create(44100, 16000, milliseconds(30),
                             std::make_unique<FakeConverter>(16000.0 / 44100, &calls));
  ASSERT_TRUE(r);
  Collected c;
  r->push(ramp(1023), c.sink());
  EXPECT_TRUE(c.frames.empty());
  EXPECT_EQ(calls, 0);
  r->finish(c.sink());
  EXPECT_EQ(calls, 1);
  // round(1024 × 0.3628) = 372 samples → no whole 480 frame, so one padded frame.
  ASSERT_EQ(c.frames.size(), 1u);
  // Index 371 is the last converted sample and carries the ramp's first value, 1; index 372 is the
  // first padding zero.
  EXPECT_EQ(c.frames[0][371], 1.0f);
  EXPECT_EQ(c.frames[0][372], 0.0f);
  EXPECT_EQ(c.total() % 480, 0u);
}

TEST(Resampler, PiecesOfAnySizeGiveTheSameFrames) {
  const auto in = ramp(10'000);
  // Cycles through the piece sizes until the input is used up. A list may contain 0 to test empty
  // pushes, but needs one size above 0 or the loop would not end.
  auto run = [&](std::vector<size_t> pieces) {
    auto r =
        Resampler::create(48000, 16000, milliseconds(20), std::make_unique<FakeConverter>(1.0 / 3));
    Collected c;
    size_t at = 0;
    for (size_t i = 0; at < in.size(); ++i) {
      size_t n = std::min(pieces[i % pieces.size()], in.size() - at);
      r->push(std::span<const float>(in).subspan(at, n), c.sink());
      at += n;
    }
    r->finish(c.sink());
    return c.frames;
  };
  // 10,000 samples are nine whole blocks plus 784 samples, so finish has a partial block to
  // convert in each run.
  const auto whole = run({in.size()});
  EXPECT_FALSE(whole.empty());
  for (auto pieces : std::vector<std::vector<size_t>>{{1}, {0, 7}, {1023, 1}, {1024}, {3000, 17}})
    EXPECT_EQ(run(pieces), whole);
}

TEST(Resampler, FreshFinishEmitsNothing) {
  // 16000 to 16000 takes the pass-through path and 44100 the converting one; both must start out
  // empty.
  for (uint32_t in_rate : {16000u, 44100u}) {
    auto r = Resampler::create(in_rate, 16000, milliseconds(20));
    ASSERT_TRUE(r);
    Collected c;
    r->finish(c.sink());
    EXPECT_TRUE(c.frames.empty()) << in_rate;
  }
}

TEST(Resampler, ConstructionTable) {
  struct Case {
    uint32_t in, target;
    std::chrono::nanoseconds dur;
    size_t frame;  // 0: construction fails with `error`
    const char* error;
  };
  // The frame length is target × duration, rounded: 500 Hz × 1 ms is 0.5 and becomes 1, 400 Hz × 1
  // ms is 0.4 and becomes 0. The last row is wrong in both rate and duration and fixes which error
  // is reported.
  const Case cases[] = {
      {500, 500, milliseconds(1), 1, ""},  // 0.5 rounds up
      {400, 400, milliseconds(1), 0, "frame duration too short"},
      {48000, 16000, milliseconds(30), 480, ""},
      {44100, 48000, milliseconds(20), 960, ""},
      {48000, 16000, milliseconds(0), 0, "frame duration too short"},
      {48000, 16000, milliseconds(-5), 0, "frame duration too short"},
      {0, 16000, milliseconds(20), 0, "Failed to create resampler"},
      {0, 400, milliseconds(1), 0, "frame duration too short"},
  };
  for (const auto& c : cases) {
    auto r = Resampler::create(c.in, c.target, c.dur);
    if (c.frame) {
      ASSERT_TRUE(r) << c.in << "->" << c.target;
      EXPECT_EQ(r->frame_samples(), c.frame);
    } else {
      ASSERT_FALSE(r) << c.in << "->" << c.target;
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
}

TEST(Resampler, FailedBlockIsDroppedAndStreamingGoesOn) {
  class Flaky : public RateConverter {
   public:
    bool process(std::span<const float> block, std::vector<float>& out) override {
      if (++n_ == 2) return false;
      // 512 samples are exactly one 32 ms frame at 16 kHz, so each converted block shows up as one
      // frame without a finish.
      out.assign(block.begin(), block.begin() + 512);
      return true;
    }
    int n_ = 0;
  };
  auto r = Resampler::create(32000, 16000, milliseconds(32), std::make_unique<Flaky>());
  Collected c;
  r->push(ramp(3 * 1024), c.sink());
  ASSERT_EQ(c.frames.size(), 2u);
  EXPECT_EQ(c.frames[0][0], 1.0f);
  EXPECT_EQ(c.frames[1][0], float(2 * 1024 + 1));  // block 2 is gone
}

// The real converter: a 1 kHz sine keeps its frequency and its level across 44.1 → 16 kHz,
// and every 1024 input samples are converted in one call whatever the FFT lengths.
TEST(Resampler, SoxrKeepsFrequencyAndLevel) {
  constexpr uint32_t kIn = 44100;
  const size_t n = kIn * 2;
  std::vector<float> in(n);
  for (size_t i = 0; i < n; ++i)
    in[i] = 0.5f * std::sin(2.0 * std::numbers::pi * 1000.0 * double(i) / kIn);
  auto r = Resampler::create(kIn, 16000, milliseconds(30));
  ASSERT_TRUE(r);
  Collected c;
  // 441 samples divide the 88,200 evenly into 200 pushes, so no piece runs past the end, and they
  // do not line up with the 1024-sample blocks.
  for (size_t at = 0; at < n; at += 441)
    r->push(std::span<const float>(in).subspan(at, 441), c.sink());
  r->finish(c.sink());
  std::vector<float> out;
  for (auto& f : c.frames) out.insert(out.end(), f.begin(), f.end());
  EXPECT_EQ(out.size() % 480, 0u);
  EXPECT_NEAR(double(out.size()), n * 16000.0 / kIn, 1024 + 480);

  // Skip the filter's start-up and the padded tail.
  const size_t a = 2000, b = out.size() - 2000;
  double sum = 0;
  size_t crossings = 0;
  for (size_t i = a; i < b; ++i) {
    sum += double(out[i]) * out[i];
    // A sine changes sign twice per period, hence the division by 2 when the frequency is worked
    // out. The window starts well past 0, so out[i - 1] exists.
    if ((out[i - 1] < 0) != (out[i] < 0)) ++crossings;
  }
  const double rms = std::sqrt(sum / double(b - a));
  // The RMS of a sine is its amplitude divided by √2, here about 0.354.
  const double expected_rms = 0.5 / std::sqrt(2.0);
  EXPECT_NEAR(20 * std::log10(rms / expected_rms), 0.0, 0.5);
  const double freq = crossings / 2.0 / (double(b - a) / 16000.0);
  EXPECT_NEAR(freq, 1000.0, 5.0);
}

TEST(ResampleTo16k, LengthsAreWholeFrames) {
  for (uint32_t rate : {8000u, 22050u, 44100u, 48000u}) {
    // Even one input sample must come back as whole frames of 320 samples, 20 ms at 16 kHz.
    for (size_t n : {1u, 100u, 1024u, 12345u}) {
      std::vector<float> in(n, 0.25f);
      auto out = resample_to_16k(in, rate);
      EXPECT_FALSE(out.empty()) << rate << " " << n;
      EXPECT_EQ(out.size() % 320, 0u) << rate << " " << n;
    }
  }
}

// At 96 kHz one block is shorter than the converter's delay: nothing comes out, so the linear
// interpolation answers with round(n × 16000 / rate) samples.
TEST(ResampleTo16k, LinearFallbackWhenTheConverterGivesNothing) {
  // 100 × 16000 / 96000 is 16.67, rounded to 17. Each output step spans 6 input samples and each
  // input value equals its index, so out[k] is 6k. A length of 17 is no multiple of 320, which
  // tells this path from the framed one.
  std::vector<float> in(100);
  for (size_t i = 0; i < in.size(); ++i) in[i] = float(i);
  auto out = resample_to_16k(in, 96000);
  ASSERT_EQ(out.size(), 17u);
  EXPECT_FLOAT_EQ(out[0], 0.0f);
  EXPECT_FLOAT_EQ(out[1], 6.0f);
  EXPECT_FLOAT_EQ(out[16], 96.0f);
  // A longer input at the same rate goes through the converter.
  EXPECT_EQ(resample_to_16k(std::vector<float>(96000, 0.1f), 96000).size() % 320, 0u);
}

TEST(ResampleTo16k, EdgeInputs) {
  EXPECT_TRUE(resample_to_16k({}, 44100).empty());
  const std::vector<float> in{0.1f, 0.2f, 0.3f};
  // At 16 kHz the input comes back as it is, without padding to 320 samples.
  EXPECT_EQ(resample_to_16k(in, 16000), in);
  EXPECT_TRUE(resample_to_16k(in, 0).empty());
}

}  // namespace
}  // namespace vellumio::audio
