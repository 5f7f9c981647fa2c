#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "engines/features/lfr.h"
#include "engines/features/mel.h"

namespace vellumio::engines {
namespace {

MelConfig sense_voice_config() { return sense_voice_mel_config(false); }
MelConfig gigaam_config() { return gigaam_mel_config(); }

// A linear chirp from 100 Hz to 7 kHz with a little deterministic noise, so every mel band
// carries energy well above the rounding noise of a single-precision FFT.
std::vector<float> chirp(size_t n, float amplitude) {
  std::vector<float> s(n);
  uint32_t lcg = 12345;
  const double dur = double(n) / 16000.0;
  for (size_t i = 0; i < n; ++i) {
    const double t = double(i) / 16000.0;
    const double phase = 2 * std::numbers::pi * (100.0 * t + (6900.0 / (2 * dur)) * t * t);
    lcg = lcg * 1664525u + 1013904223u;
    const double noise = (double(lcg >> 8) / double(1 << 24) - 0.5) * 0.02;
    s[i] = float(amplitude * (0.8 * std::sin(phase) + noise));
  }
  return s;
}

TEST(MelFeatures, FrameCounts) {
  struct Case {
    bool preemphasis;
    bool snip;
    size_t samples;
    size_t rows;
  } cases[] = {
      {true, true, 399, 0},       {true, true, 400, 1},  {true, true, 560, 2},
      {true, true, 960000, 5998}, {true, false, 0, 0},   {true, false, 1, 1},
      {true, false, 160, 1},      {true, false, 161, 2}, {true, false, 16000, 100},
      {true, false, 16001, 101},
  };
  for (const auto& c : cases) {
    MelConfig cfg = sense_voice_config();
    cfg.snip_edges = c.snip;
    std::vector<float> s(c.samples, 0.01f);
    Array2 out = compute_mel_features(s, cfg);
    EXPECT_EQ(out.rows, c.rows) << c.samples << " snip=" << c.snip;
    EXPECT_EQ(out.cols, 80u);
  }
  for (auto [n, rows] : {std::pair<size_t, size_t>{319, 0}, {320, 1}, {480, 2}, {16000, 99}}) {
    std::vector<float> s(n, 0.01f);
    Array2 out = compute_mel_features(s, gigaam_config());
    EXPECT_EQ(out.rows, rows) << n;
    EXPECT_EQ(out.cols, 64u);
  }
}

TEST(MelFeatures, ZeroPaddedTailWithoutSnipEdges) {
  // Without whole frames, the frame that starts at 160 holds 40 real samples and 360 zeros:
  // the same as a signal padded with zeros by hand.
  MelConfig cfg = sense_voice_config();
  cfg.snip_edges = false;
  std::vector<float> s = chirp(200, 0.5f);
  std::vector<float> padded = s;
  padded.resize(560, 0.0f);
  Array2 a = compute_mel_features(s, cfg);
  cfg.snip_edges = true;
  Array2 b = compute_mel_features(padded, cfg);
  ASSERT_EQ(a.rows, 2u);
  ASSERT_EQ(b.rows, 2u);
  for (size_t i = 0; i < a.data.size(); ++i) EXPECT_FLOAT_EQ(a.data[i], b.data[i]);
}

TEST(MelFeatures, SilenceFloors) {
  std::vector<float> silent(16000, 0.0f);
  Array2 fb = compute_mel_features(silent, sense_voice_config());
  for (float v : fb.data) EXPECT_NEAR(v, std::log(1e-10f), 1e-5);
  EXPECT_NEAR(fb.data[0], -23.03f, 0.01f);
  Array2 sg = compute_mel_features(silent, gigaam_config());
  for (float v : sg.data) EXPECT_NEAR(v, std::log(1e-9f), 1e-5);
  EXPECT_NEAR(sg.data[0], -20.72f, 0.01f);
}

TEST(MelFeatures, UnnormalizedInputIsScaledTo16BitValues) {
  std::vector<float> s = chirp(800, 1.0f / 32768.0f * 1000.0f);
  std::vector<float> scaled(s);
  for (float& v : scaled) v *= 32768.0f;
  MelConfig cfg = sense_voice_config();
  Array2 a = compute_mel_features(s, cfg);
  cfg.normalized_input = true;
  Array2 b = compute_mel_features(scaled, cfg);
  ASSERT_EQ(a.rows, b.rows);
  for (size_t i = 0; i < a.data.size(); ++i) EXPECT_NEAR(a.data[i], b.data[i], 1e-4) << i;
  // A full-scale constant 1.0 frame is 32768 before framing: after pre-emphasis only the
  // first sample keeps (1 − 0.97)·32768; the log energies are of that size, not of 0.03.
  std::vector<float> ones(400, 1.0f);
  cfg.normalized_input = false;
  Array2 loud = compute_mel_features(ones, cfg);
  cfg.normalized_input = true;
  Array2 quiet = compute_mel_features(ones, cfg);
  for (size_t m = 0; m < 80; ++m)
    EXPECT_NEAR(loud(0, m) - quiet(0, m), 2 * std::log(32768.0f), 1e-3) << m;
}

TEST(MelFeatures, Windows) {
  std::vector<float> hamming = make_window(WindowKind::Hamming, 400);
  ASSERT_EQ(hamming.size(), 400u);
  EXPECT_NEAR(hamming.front(), 0.08f, 1e-6);
  EXPECT_NEAR(hamming.back(), 0.08f, 1e-6);
  EXPECT_NEAR(hamming[200], 1.0f, 1e-4);  // symmetric: the peak lies between 199 and 200
  std::vector<float> hann = make_window(WindowKind::Hann, 320);
  EXPECT_EQ(hann[0], 0.0f);
  EXPECT_FLOAT_EQ(hann[160], 1.0f);
  EXPECT_FLOAT_EQ(hann[1], hann[319]);  // periodic: symmetric about n = 160
  EXPECT_TRUE(make_window(WindowKind::Hann, 0).empty());
}

TEST(MelFeatures, FilterBankEdges) {
  Array2 fb = mel_filterbank(80, 512, 16000.0f, 20.0f, 8000.0f);
  ASSERT_EQ(fb.rows, 80u);
  ASSERT_EQ(fb.cols, 257u);
  for (size_t m = 0; m < 80; ++m) EXPECT_EQ(fb(m, 0), 0.0f) << m;
  // The lowest filter's left edge is bin 0.64: bin 1 lies on its rising side.
  const float l = 0.64f;
  const float c = 700.0f *
                  (std::exp((1127.0f * std::log(1.0f + 20.0f / 700.0f) +
                             (1127.0f * std::log(1.0f + 8000.0f / 700.0f) -
                              1127.0f * std::log(1.0f + 20.0f / 700.0f)) /
                                 81.0f) /
                            1127.0f) -
                   1.0f) *
                  512.0f / 16000.0f;
  EXPECT_NEAR(fb(0, 1), (1.0f - l) / (c - l), 1e-5);
  // The highest filter ends at bin 256 (8000 Hz): that bin gets 0, up to the rounding of
  // the single-precision mel arithmetic.
  EXPECT_NEAR(fb(79, 256), 0.0f, 1e-5);
  EXPECT_GT(fb(79, 255), 0.0f);
  // A bin exactly on a centre weighs 1: with 0 … 8000 Hz over 320 points and 159 filters the
  // centres fall between bins, so build a bank whose centre is a whole bin: one filter from
  // 0 Hz to mel⁻¹(2·mel(f)) has its centre at f; f = 100 Hz is bin 2 of 320 at 16 kHz.
  const float mel100 = 1127.0f * std::log(1.0f + 100.0f / 700.0f);
  const float top = 700.0f * (std::exp(2 * mel100 / 1127.0f) - 1.0f);
  Array2 one = mel_filterbank(1, 320, 16000.0f, 0.0f, top);
  EXPECT_NEAR(one(0, 2), 1.0f, 1e-5);
  EXPECT_EQ(one(0, 0), 0.0f);  // on the left edge
}

TEST(MelFeatures, ParametersNoEngineUsesGiveNoRows) {
  std::vector<float> s(4000, 0.1f);
  for (int variant = 0; variant < 4; ++variant) {
    MelConfig cfg = variant % 2 ? sense_voice_config() : gigaam_config();
    if (variant < 2) cfg.frame_length = variant;  // 0 and 1
    if (variant == 2) cfg.hop_length = 0;
    if (variant == 3) cfg.f_max = cfg.f_min;
    Array2 out = compute_mel_features(s, cfg);
    EXPECT_EQ(out.rows, 0u) << variant;
    EXPECT_EQ(out.cols, cfg.n_mels) << variant;
  }
}

// The same steps in double precision with a textbook DFT.
std::vector<std::vector<double>> reference(const std::vector<float>& samples, const MelConfig& c) {
  const bool fbank = c.preemphasis.has_value();
  const size_t flen = c.frame_length;
  size_t n_fft = flen;
  if (fbank) {
    n_fft = 1;
    while (n_fft < flen) n_fft <<= 1;
  }
  const double fmax = c.f_max.value_or(c.sample_rate / 2.0);
  auto mel = [](double f) { return 1127.0 * std::log(1.0 + f / 700.0); };
  const double lo = mel(c.f_min), hi = mel(fmax);
  std::vector<double> pos(c.n_mels + 2);
  for (size_t i = 0; i < pos.size(); ++i)
    pos[i] = 700.0 * (std::exp((i * (hi - lo) / (c.n_mels + 1) + lo) / 1127.0) - 1.0) * n_fft /
             c.sample_rate;
  const size_t frames = (samples.size() - flen) / c.hop_length + 1;
  std::vector<std::vector<double>> out(frames, std::vector<double>(c.n_mels));
  for (size_t f = 0; f < frames; ++f) {
    std::vector<double> x(flen);
    for (size_t j = 0; j < flen; ++j)
      x[j] = samples[f * c.hop_length + j] * (fbank && !c.normalized_input ? 32768.0 : 1.0);
    if (fbank) {
      const double p = *c.preemphasis;
      for (size_t j = flen - 1; j >= 1; --j) x[j] -= p * x[j - 1];
      x[0] *= 1 - p;
    }
    for (size_t j = 0; j < flen; ++j) {
      const double w = c.window == WindowKind::Hamming
                           ? 0.54 - 0.46 * std::cos(2 * std::numbers::pi * j / (flen - 1))
                           : 0.5 * (1 - std::cos(2 * std::numbers::pi * j / flen));
      x[j] *= w;
    }
    std::vector<double> power(n_fft / 2 + 1);
    for (size_t k = 0; k <= n_fft / 2; ++k) {
      std::complex<double> acc = 0;
      for (size_t j = 0; j < flen; ++j)
        acc += x[j] * std::polar(1.0, -2 * std::numbers::pi * double(k * j % n_fft) / n_fft);
      power[k] = std::norm(acc);
    }
    for (size_t m = 0; m < c.n_mels; ++m) {
      double e = 0;
      for (size_t k = 0; k <= n_fft / 2; ++k) {
        const double l = pos[m], ce = pos[m + 1], r = pos[m + 2];
        double w = 0;
        if (l < k && k < ce)
          w = (k - l) / (ce - l);
        else if (ce <= k && k < r)
          w = (r - k) / (r - ce);
        e += w * power[k];
      }
      out[f][m] = fbank ? std::log(std::max(1e-10, e)) : std::log(std::min(1e9, std::max(1e-9, e)));
    }
  }
  return out;
}

TEST(MelFeatures, BothPipelinesMatchADoublePrecisionReference) {
  const std::vector<float> s = chirp(1600, 0.5f);
  for (const MelConfig& cfg : {sense_voice_config(), gigaam_config()}) {
    Array2 got = compute_mel_features(s, cfg);
    auto want = reference(s, cfg);
    ASSERT_EQ(got.rows, want.size());
    for (size_t f = 0; f < got.rows; ++f)
      for (size_t m = 0; m < cfg.n_mels; ++m)
        EXPECT_NEAR(got(f, m), want[f][m], 1e-4 * std::max(1.0, std::abs(want[f][m])))
            << "frame " << f << " bin " << m << " n_mels " << cfg.n_mels;
  }
}

TEST(Lfr, StackedRowCounts) {
  for (auto [t, rows] :
       {std::pair<size_t, size_t>{0, 0}, {6, 0}, {7, 1}, {12, 1}, {13, 2}, {98, 16}}) {
    Array2 in(t, 80);
    Array2 out = apply_lfr(in, 7, 6);
    EXPECT_EQ(out.rows, rows) << t;
    EXPECT_EQ(out.cols, 560u);
  }
  EXPECT_EQ(apply_lfr(Array2(20, 80), 0, 6).rows, 0u);
  EXPECT_EQ(apply_lfr(Array2(20, 80), 7, 0).rows, 0u);
}

TEST(Lfr, RowsAreConsecutiveInputRows) {
  Array2 in(13, 3);
  for (size_t r = 0; r < 13; ++r)
    for (size_t c = 0; c < 3; ++c) in(r, c) = float(r * 10 + c);
  Array2 out = apply_lfr(in, 7, 6);
  ASSERT_EQ(out.rows, 2u);
  for (size_t k = 0; k < 7; ++k)
    for (size_t c = 0; c < 3; ++c) {
      EXPECT_EQ(out(0, k * 3 + c), in(k, c));
      EXPECT_EQ(out(1, k * 3 + c), in(6 + k, c));  // starts with row 6, ends with row 12
    }
}

TEST(Lfr, Cmvn) {
  Array2 in(2, 3);
  in.data = {1, 2, 3, 4, 5, 6};
  Array2 same = in;
  std::vector<float> zeros(3, 0.0f), ones(3, 1.0f);
  apply_cmvn(same, zeros, ones);
  EXPECT_EQ(same.data, in.data);
  std::vector<float> neg_mean{-1, -2, -3}, inv{2, 0.5f, 1};
  apply_cmvn(in, neg_mean, inv);
  EXPECT_EQ(in.data, (std::vector<float>{0, 0, 0, 6, 1.5f, 3}));
  // Vectors narrower than the rows are never read past their end.
  Array2 keep = same;
  apply_cmvn(keep, std::vector<float>{1}, std::vector<float>{2});
  EXPECT_EQ(keep.data, same.data);
}

}  // namespace
}  // namespace vellumio::engines
