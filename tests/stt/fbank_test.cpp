/*
 * Checks the log mel filter-bank features against a slow reference and against cases with a known
 * result. The reference computes one 400-sample frame in double precision, and the comparison runs
 * it on noise and on a chirp in both filter variants. The other tests fix the frame count, the
 * floor on silent input, the range of the filters' bins and the mean subtraction across frames. A
 * flag selects the variant: triangles linear in mel, or triangles linear in frequency.
 */
#include "stt/diarization/fbank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

namespace vellumio::stt {
namespace {

// Its natural logarithm is -15.942385, the value the constant-frame test expects.
constexpr float kEpsilonFloor = 1.1920929e-07f;
// Its natural logarithm is -23.02585.
constexpr float kSpanFloor = 1e-10f;

// A plain double-precision reading of the features of one frame: the same mean removal,
// pre-emphasis, window and filters, with a direct DFT in place of the FFT.
std::vector<double> reference_frame(const float* x, bool mel_triangles, double floor) {
  const double pi = std::acos(-1.0);
  auto mel = [](double f) { return 1127.0 * std::log(1.0 + f / 700.0); };
  double mean = 0.0;
  for (int n = 0; n < 400; ++n) mean += x[n];
  mean /= 400.0;
  std::vector<double> z(400);
  for (int n = 0; n < 400; ++n) {
    const double y = x[n] - mean;
    // The first sample has no predecessor. The mel variant uses the sample itself, leaving 0.03 of
    // it; the other takes 0 and keeps it whole.
    const double prev = n == 0 ? (mel_triangles ? y : 0.0) : x[n - 1] - mean;
    z[n] = (y - 0.97 * prev) * (0.54 - 0.46 * std::cos(2.0 * pi * n / 399.0));
  }
  std::vector<double> power(257);
  for (int k = 0; k <= 256; ++k) {
    std::complex<double> acc = 0.0;
    // The 400 samples are transformed at length 512, as if padded with 112 zeros, which gives 257
    // bins from 0 to 8,000 Hz.
    for (int n = 0; n < 400; ++n) acc += z[n] * std::polar(1.0, -2.0 * pi * k * n / 512.0);
    power[k] = std::norm(acc);
  }
  const double lo = mel(20.0), hi = mel(8000.0);
  std::vector<double> points(82);
  // 82 points evenly spaced in mel make 80 overlapping triangles: filter i rises from point i to i
  // + 1 and falls to i + 2.
  for (int i = 0; i < 82; ++i) points[i] = lo + i * (hi - lo) / 81.0;
  std::vector<double> out(80);
  for (int i = 0; i < 80; ++i) {
    double energy = 0.0;
    if (mel_triangles) {
      // Stops before bin 256, the Nyquist bin. Bins are 16000 / 512 = 31.25 Hz apart.
      for (int k = 0; k < 256; ++k) {
        const double m = mel(k * 31.25);
        const double w =
            std::max(0.0, std::min((m - points[i]) / (points[i + 1] - points[i]),
                                   (points[i + 2] - m) / (points[i + 2] - points[i + 1])));
        energy += w * power[k];
      }
    } else {
      // Turns a mel point back into a fractional bin number. It is not rounded, so the slopes
      // start and end between bins.
      auto bin = [](double m) { return 700.0 * (std::exp(m / 1127.0) - 1.0) * 512.0 / 16000.0; };
      const double l = bin(points[i]), c = bin(points[i + 1]), r = bin(points[i + 2]);
      for (int k = 0; k <= 256; ++k) {
        double w = 0.0;
        if (k > l && k < c) w = (k - l) / (c - l);
        if (k >= c && k < r) w = (r - k) / (r - c);
        energy += w * power[k];
      }
    }
    out[i] = std::log(std::max(energy, floor));
  }
  return out;
}

TEST(Fbank, OnlyWholeFramesCount) {
  // A frame is 400 samples and the next starts 160 later: 560 samples hold two, and 160,000 hold 1
  // + 159,600 / 160 rounded down, which is 998.
  const std::pair<size_t, size_t> cases[] = {{0, 0},   {399, 0}, {400, 1},
                                             {559, 1}, {560, 2}, {160000, 998}};
  for (auto [samples, frames] : cases) {
    std::vector<float> x(samples, 0.25f);
    Fbank f = compute_fbank(x, kEpsilonFloor, false, true);
    EXPECT_EQ(f.frames, frames) << samples;
    EXPECT_EQ(f.features.size(), frames * kFbankMelBins) << samples;
  }
}

TEST(Fbank, ConstantFrameGivesTheLogOfTheFloorInEveryBin) {
  // Removing the mean leaves zeros, so the energies fall to the floor whatever the constant is.
  std::vector<float> x(400, 1234.0f);
  for (float v : compute_fbank(x, kEpsilonFloor, false, true).features) {
    EXPECT_NEAR(v, -15.942385f, 1e-5f);
  }
  for (float v : compute_fbank(x, kSpanFloor, false, false).features) {
    EXPECT_NEAR(v, -23.02585f, 1e-5f);
  }
}

TEST(Fbank, MatchesADirectDoublePrecisionTransform) {
  std::mt19937 rng(7);
  std::vector<float> noise(400), chirp(400);
  for (float& v : noise) v = float(int(rng() % 65536) - 32768) / 32768.0f;
  const double pi = std::acos(-1.0);
  for (int n = 0; n < 400; ++n) {
    // The phase is the integral of a frequency that grows by 6,900 Hz in 0.025 s, hence the factor
    // 0.5 on the squared term.
    const double t = n / 16000.0;
    // 100 Hz rising to 7,000 Hz over the frame.
    chirp[n] = float(0.8 * std::sin(2.0 * pi * (100.0 * t + 0.5 * (6900.0 / 0.025) * t * t)));
  }
  for (const auto* input : {&noise, &chirp}) {
    for (bool mel_triangles : {true, false}) {
      std::vector<float> x = *input;
      // The two callers' scales: 16-bit sample values, or samples in [-1, 1].
      if (mel_triangles) {
        for (float& v : x) v *= 32768.0f;
      }
      const float floor = mel_triangles ? kEpsilonFloor : kSpanFloor;
      Fbank f = compute_fbank(x, floor, false, mel_triangles);
      ASSERT_EQ(f.frames, 1u);
      std::vector<double> want = reference_frame(x.data(), mel_triangles, floor);
      for (size_t i = 0; i < kFbankMelBins; ++i) {
        EXPECT_NEAR(f.features[i], want[i], 1e-3)
            << "bin " << i << (input == &noise ? " noise" : " chirp") << " mel_triangles "
            << mel_triangles;
      }
    }
  }
}

TEST(Fbank, MelDomainFiltersNeverTouchTheNyquistBin) {
  for (const auto& filter : fbank_filters(true)) {
    for (const auto& [bin, weight] : filter) {
      EXPECT_LT(bin, 256u);
      EXPECT_GT(weight, 0.0f);
    }
  }
  ASSERT_EQ(fbank_filters(false).size(), kFbankMelBins);
  for (const auto& filter : fbank_filters(false)) {
    for (const auto& [bin, weight] : filter) EXPECT_LE(bin, 256u);
  }
}

TEST(Fbank, MeanSubtractionNeedsTwoFrames) {
  // A period of 160 samples makes every 10 ms frame the same.
  std::vector<float> x(560);
  // The second frame starts at sample 160, where the pattern repeats, so both frames hold equal
  // samples and subtracting their mean leaves about zero.
  for (size_t n = 0; n < x.size(); ++n) x[n] = float(std::sin(2.0 * M_PI * double(n % 160) / 40.0));
  Fbank two = compute_fbank(x, kSpanFloor, true, false);
  ASSERT_EQ(two.frames, 2u);
  for (float v : two.features) EXPECT_NEAR(v, 0.0f, 1e-4f);

  // With a single frame the mean is the frame itself, and subtracting it would erase the features,
  // so the flag must change nothing here.
  std::span<const float> one_frame(x.data(), 400);
  EXPECT_EQ(compute_fbank(one_frame, kSpanFloor, true, false).features,
            compute_fbank(one_frame, kSpanFloor, false, false).features);
  // Makes sure the equality above did not compare two rows of zeros.
  EXPECT_NE(compute_fbank(one_frame, kSpanFloor, false, false).features[0], 0.0f);
}

}  // namespace
}  // namespace vellumio::stt
