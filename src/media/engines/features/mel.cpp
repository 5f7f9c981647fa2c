/*
 * Turns audio samples into rows of log-mel energies, one row per frame. compute_mel_features
 * checks the parameters and picks one of two pipelines; both build the window, the filter bank and
 * an FFT plan once and reuse them for each frame. The first pipeline works frame by frame, while
 * the second collects the power spectra of all frames and filters them in one matrix product. Both
 * rely on the parameter checks having been made, since they divide by the hop.
 */
#include "engines/features/mel.h"

#include <kissfft/kiss_fft.h>

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <memory>

namespace vellumio::engines {

namespace {

// 2π as the single-precision value the windows are defined with.
constexpr float kTwoPi = 6.2831855f;
// Samples in [-1, 1] become 16-bit sample values.
constexpr float kInt16Scale = 32768.0f;

float hz_to_mel(float hz) { return 1127.0f * std::log(1.0f + hz / 700.0f); }
float mel_to_hz(float mel) { return 700.0f * (std::exp(mel / 1127.0f) - 1.0f); }

// One forward complex plan of a fixed size, reused for every frame of one call.
class FftPlan {
 public:
  explicit FftPlan(size_t n)
      : n_(n), cfg_(kiss_fft_alloc(int(n), 0, nullptr, nullptr)), in_(n), out_(n) {}
  ~FftPlan() { kiss_fft_free(cfg_); }
  // The plan is owned and freed once in the destructor; a copy would free it twice.
  FftPlan(const FftPlan&) = delete;
  FftPlan& operator=(const FftPlan&) = delete;

  // Transforms `frame` (zero-padded to the plan size) and writes re² + im² of bins
  // 0 … n/2 to `power`.
  void power_spectrum(const float* frame, size_t len, float* power) {
    for (size_t i = 0; i < n_; ++i) {
      in_[i].r = i < len ? frame[i] : 0.0f;
      in_[i].i = 0.0f;
    }
    kiss_fft(cfg_, in_.data(), out_.data());
    // Real input gives a spectrum whose upper half mirrors the lower, so n/2 + 1 bins are enough;
    // `power` must have room for that many.
    for (size_t k = 0; k <= n_ / 2; ++k) power[k] = out_[k].r * out_[k].r + out_[k].i * out_[k].i;
  }

 private:
  size_t n_;
  kiss_fft_cfg cfg_;
  std::vector<kiss_fft_cpx> in_;
  std::vector<kiss_fft_cpx> out_;
};

size_t next_pow2(size_t n) {
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

// The non-zero span of each filter row, so the per-frame dot products skip the zeros (adding
// a zero product changes no sum, so the result is the same as the full dot product).
struct FilterSpan {
  size_t begin = 0;
  size_t end = 0;
};

std::vector<FilterSpan> filter_spans(const Array2& fb) {
  std::vector<FilterSpan> spans(fb.rows);
  for (size_t m = 0; m < fb.rows; ++m) {
    size_t b = fb.cols, e = 0;
    for (size_t k = 0; k < fb.cols; ++k) {
      if (fb(m, k) != 0.0f) {
        b = std::min(b, k);
        e = k + 1;
      }
    }
    // A filter too narrow to hit a bin has no non-zero weight; its empty span makes the energy 0,
    // which the floor in the frame loop turns into ln(1e-10), about -23.03.
    spans[m] = b < e ? FilterSpan{b, e} : FilterSpan{0, 0};
  }
  return spans;
}

Array2 filterbank_pipeline(std::span<const float> samples, const MelConfig& c, float f_max) {
  const size_t n = samples.size();
  const size_t frame_len = c.frame_length;
  size_t frames = 0;
  if (c.snip_edges) {
    // One second at 16 kHz with frames of 400 and a hop of 160 gives 15600 / 160 + 1 = 98 frames;
    // without snipping it is 16000 / 160 = 100, the last two padded with zeros.
    frames = n < frame_len ? 0 : (n - frame_len) / c.hop_length + 1;
  } else {
    frames = (n + c.hop_length - 1) / c.hop_length;
  }
  Array2 out(frames, c.n_mels);
  if (frames == 0) return out;

  // A frame of 400 samples is padded to 512, so the filter bank has to be built for 512 as well or
  // its bins would not line up with the spectrum.
  const size_t n_fft = next_pow2(frame_len);
  const std::vector<float> window = make_window(c.window, frame_len);
  const Array2 fb = mel_filterbank(c.n_mels, n_fft, float(c.sample_rate), c.f_min, f_max);
  const std::vector<FilterSpan> spans = filter_spans(fb);
  const float p = *c.preemphasis;
  const float scale = c.normalized_input ? 1.0f : kInt16Scale;

  FftPlan plan(n_fft);
  std::vector<float> frame(frame_len);
  std::vector<float> power(n_fft / 2 + 1);
  for (size_t f = 0; f < frames; ++f) {
    const size_t start = f * c.hop_length;
    const size_t avail = start < n ? std::min(frame_len, n - start) : 0;
    for (size_t j = 0; j < frame_len; ++j) frame[j] = j < avail ? samples[start + j] * scale : 0.0f;
    // Pre-emphasis inside the frame, the padded tail included.
    for (size_t j = frame_len - 1; j >= 1; --j) frame[j] -= p * frame[j - 1];
    // The loop above runs from the end so that each step still reads its unchanged neighbour. The
    // first sample has none and stands in for it: x - p·x.
    frame[0] *= 1.0f - p;
    for (size_t j = 0; j < frame_len; ++j) frame[j] *= window[j];
    plan.power_spectrum(frame.data(), frame_len, power.data());
    float* dst = out.row(f);
    for (size_t m = 0; m < c.n_mels; ++m) {
      float e = 0.0f;
      const float* w = fb.row(m);
      for (size_t k = spans[m].begin; k < spans[m].end; ++k) e += w[k] * power[k];
      dst[m] = std::log(std::max(1e-10f, e));
    }
  }
  return out;
}

Array2 spectrogram_pipeline(std::span<const float> samples, const MelConfig& c, float f_max) {
  const size_t n = samples.size();
  const size_t frame_len = c.frame_length;
  if (n < frame_len) return Array2(0, c.n_mels);
  const size_t frames = (n - frame_len) / c.hop_length + 1;
  const size_t bins = frame_len / 2 + 1;

  const std::vector<float> window = make_window(c.window, frame_len);
  const Array2 fb = mel_filterbank(c.n_mels, frame_len, float(c.sample_rate), c.f_min, f_max);

  // Power matrix stored column by column (one frame per column), so each frame's spectrum
  // is written contiguously.
  std::vector<float> power(bins * frames);
  FftPlan plan(frame_len);
  std::vector<float> frame(frame_len);
  for (size_t f = 0; f < frames; ++f) {
    const float* src = samples.data() + f * c.hop_length;
    for (size_t j = 0; j < frame_len; ++j) frame[j] = src[j] * window[j];
    plan.power_spectrum(frame.data(), frame_len, power.data() + f * bins);
  }

  using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  using ColMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor>;
  Eigen::Map<const RowMajor> filters(fb.data.data(), Eigen::Index(c.n_mels), Eigen::Index(bins));
  Eigen::Map<const ColMajor> pw(power.data(), Eigen::Index(bins), Eigen::Index(frames));
  Array2 out(frames, c.n_mels);
  // (mels × bins)·(bins × frames) stored column-major is the (frames × mels) result stored
  // row-major: the transpose comes for free.
  Eigen::Map<ColMajor> mel(out.data.data(), Eigen::Index(c.n_mels), Eigen::Index(frames));
  // noalias lets Eigen write straight into `out`; that is valid because `out` shares no memory
  // with the factors.
  mel.noalias() = filters * pw;
  // Limits the logarithm to about ±20.72. With the constant as first argument of std::max, a NaN
  // loses the comparison and becomes the floor.
  for (float& v : out.data) v = std::log(std::min(1e9f, std::max(1e-9f, v)));
  return out;
}

}  // namespace

std::vector<float> make_window(WindowKind kind, size_t n) {
  std::vector<float> w(n);
  if (kind == WindowKind::Hamming) {
    // A one-sample symmetric window would divide by zero; it is the flat window.
    if (n == 1) return {1.0f};
    const float denom = float(n - 1);
    for (size_t i = 0; i < n; ++i) w[i] = 0.54f - 0.46f * std::cos(kTwoPi * float(i) / denom);
  } else {
    const float denom = float(n);
    for (size_t i = 0; i < n; ++i) w[i] = 0.5f * (1.0f - std::cos(kTwoPi * float(i) / denom));
  }
  return w;
}

Array2 mel_filterbank(size_t n_mels, size_t n_fft, float sample_rate, float f_min, float f_max) {
  const size_t bins = n_fft / 2 + 1;
  Array2 fb(n_mels, bins);
  const float mel_lo = hz_to_mel(f_min);
  const float mel_hi = hz_to_mel(f_max);
  std::vector<float> pos(n_mels + 2);
  // These are n_mels + 2 points at equal mel distances: filter m rises from point m to m + 1 and
  // falls to m + 2, so neighbours overlap. At 16 kHz and an FFT of 512, 1000 Hz lies at bin 32.
  for (size_t i = 0; i < pos.size(); ++i) {
    const float m = float(i) * (mel_hi - mel_lo) / float(n_mels + 1) + mel_lo;
    pos[i] = mel_to_hz(m) * float(n_fft) / sample_rate;
  }
  for (size_t m = 0; m < n_mels; ++m) {
    const float l = pos[m], c = pos[m + 1], r = pos[m + 2];
    for (size_t k = 0; k < bins; ++k) {
      const float x = float(k);
      float w = 0.0f;
      // With edges 10, 12.5 and 15, bin 11 weighs 1 / 2.5 = 0.4 and so does bin 14. The strict
      // comparisons also keep a side of zero width from being divided by.
      if (l < x && x < c) {
        w = (x - l) / (c - l);
      } else if (c <= x && x < r) {
        w = (r - x) / (r - c);
      }
      fb(m, k) = w;
    }
  }
  return fb;
}

MelConfig sense_voice_mel_config(bool normalized_input) {
  MelConfig c;
  c.sample_rate = 16000;
  c.frame_length = 400;
  c.hop_length = 160;
  c.n_mels = 80;
  c.f_min = 20.0f;
  c.f_max = std::nullopt;
  c.preemphasis = 0.97f;
  c.window = WindowKind::Hamming;
  c.snip_edges = true;
  c.normalized_input = normalized_input;
  return c;
}

MelConfig gigaam_mel_config() {
  MelConfig c;
  c.sample_rate = 16000;
  c.frame_length = 320;
  c.hop_length = 160;
  c.n_mels = 64;
  c.f_min = 0.0f;
  c.f_max = 8000.0f;
  c.preemphasis = std::nullopt;
  c.window = WindowKind::Hann;
  // The absent pre-emphasis selects the spectrogram pipeline, which reads neither this field nor
  // normalized_input: it drops an incomplete last frame and takes samples unscaled.
  c.snip_edges = false;
  c.normalized_input = true;
  return c;
}

Array2 compute_mel_features(std::span<const float> samples, const MelConfig& config) {
  const float f_max = config.f_max.value_or(float(config.sample_rate) / 2.0f);
  // The edge check is a negated comparison so that a NaN edge is refused too.
  if (config.frame_length < 2 || config.hop_length == 0 || !(f_max > config.f_min))
    return Array2(0, config.n_mels);
  if (config.preemphasis) return filterbank_pipeline(samples, config, f_max);
  return spectrogram_pipeline(samples, config, f_max);
}

}  // namespace vellumio::engines
