#include "audio/aec.h"

#include <algorithm>
#include <cmath>

#include "util/log.h"

namespace vellumio::audio {
namespace {

bool all_finite(std::span<const float> frame) {
  return std::ranges::all_of(frame, [](float v) { return std::isfinite(v); });
}

}  // namespace

Status Aec3Pass::build() {
  auto canceller = make_echo_canceller(rate_);
  if (!canceller) return fail("build: {}", canceller.error().message());
  canceller_ = std::move(*canceller);
  suppressor_.reset();
  if (rate_ == 48000) {
    auto s = make_noise_suppressor(rate_);
    if (!s) return fail("build: {}", s.error().message());
    suppressor_ = std::move(*s);
  }
  return {};
}

Result<Aec3Pass> Aec3Pass::create(uint32_t rate) {
  if (rate != 16000 && rate != 32000 && rate != 48000)
    return fail("unsupported sample rate {} Hz", rate);
  Aec3Pass pass;
  pass.rate_ = rate;
  pass.frame_ = rate / 100;
  VL_TRY(pass.build());
  pass.raw_.resize(pass.frame_);
  return pass;
}

Aec3Pass::Aec3Pass(Aec3Pass&&) noexcept = default;
Aec3Pass& Aec3Pass::operator=(Aec3Pass&&) noexcept = default;
Aec3Pass::~Aec3Pass() = default;

Status Aec3Pass::process(std::span<const float> render, std::span<float> capture) {
  const size_t k = frames_++;
  std::copy(capture.begin(), capture.end(), raw_.begin());
  if (auto r = canceller_->push_render(render); !r)
    return fail("render frame {}: {}", k, r.error().message());
  if (auto r = canceller_->process_capture(capture); !r)
    return fail("capture frame {}: {}", k, r.error().message());
  if (suppressor_)
    if (auto r = suppressor_->process(capture); !r)
      return fail("capture frame {}: {}", k, r.error().message());
  // The canceller's adaptive filter can diverge (seen at 16 kHz on a loud, fully correlated
  // echo) and then returns NaN for the rest of the stream. A frame that comes back non-finite
  // keeps its raw samples, and the stages start afresh from the next frame, so the stem never
  // holds samples no player or model can read.
  if (!all_finite(capture)) {
    ++raw_frames_;
    std::copy(raw_.begin(), raw_.end(), capture.begin());
    VL_TRY(build());
  }
  return {};
}

void Aec3Pass::finish() const {
  if (raw_frames_ > 0)
    log::warn("AEC3: {} of {} frame(s) came back non-finite; kept the raw mic there", raw_frames_,
              frames_);
}

namespace {

Result<std::vector<float>> cancel(std::span<const float> mic, std::span<const float> ref,
                                  uint32_t rate) {
  auto pass = Aec3Pass::create(rate);
  if (!pass) return std::unexpected(std::move(pass).error());
  const size_t n = pass->frame_samples();
  const size_t frames = (mic.size() + n - 1) / n;
  std::vector<float> out;
  out.reserve(frames * n);
  std::vector<float> render(n), capture(n);
  for (size_t k = 0; k < frames; ++k) {
    auto fill = [&](std::span<const float> src, std::vector<float>& dst) {
      std::fill(dst.begin(), dst.end(), 0.0f);
      if (k * n < src.size())
        std::copy_n(src.begin() + long(k * n), std::min(n, src.size() - k * n), dst.begin());
    };
    fill(ref, render);
    fill(mic, capture);
    VL_TRY(pass->process(render, capture));
    out.insert(out.end(), capture.begin(), capture.end());
  }
  out.resize(mic.size());
  pass->finish();
  return out;
}

}  // namespace

std::vector<float> run_aec3_pass(std::span<const float> mic, std::span<const float> reference,
                                 uint32_t rate) {
  if (rate != 16000 && rate != 32000 && rate != 48000) {
    log::warn("AEC3: unsupported sample rate {} Hz; returning raw mic", rate);
    return {mic.begin(), mic.end()};
  }
  auto out = cancel(mic, reference, rate);
  if (!out) {
    log::warn("AEC3 echo cancellation failed ({}); returning raw mic", out.error().message());
    return {mic.begin(), mic.end()};
  }
  return std::move(*out);
}

LiveAec::LiveAec(std::unique_ptr<EchoCanceller> canceller,
                 std::unique_ptr<NoiseSuppressor> suppressor, bool bypass)
    : canceller_(std::move(canceller)), suppressor_(std::move(suppressor)), bypass_(bypass) {}

LiveAec LiveAec::build(bool bypass) {
  return assemble(make_echo_canceller(kSampleRate, /*suppress_noise=*/true),
                  std::unique_ptr<NoiseSuppressor>(), bypass);
}

LiveAec LiveAec::assemble(Result<std::unique_ptr<EchoCanceller>> canceller,
                          Result<std::unique_ptr<NoiseSuppressor>> suppressor, bool bypass) {
  if (!canceller || !suppressor || !*canceller) {
    log::warn("AEC3 live pipeline failed to build at {} Hz; mic passes through", kSampleRate);
    return LiveAec(nullptr, nullptr, bypass);
  }
  return LiveAec(std::move(*canceller), std::move(*suppressor), bypass);
}

void LiveAec::push_render(std::span<const float> samples) {
  if (!on()) return;
  render_.insert(render_.end(), samples.begin(), samples.end());
  const uint64_t whole = render_.size() / kFrameSamples;
  const uint64_t ahead = render_fed_ > capture_done_ ? render_fed_ - capture_done_ : 0;
  const uint64_t lead = whole + ahead;
  if (lead > kRenderLeadLimit) {
    const uint64_t d = std::min(whole, lead - kRenderLeadTarget);
    render_.erase(render_.begin(), render_.begin() + long(d * kFrameSamples));
    dropped_total_ += d;
    log::info(
        "Live AEC: dropped {} stale reference frame(s) ({} ms) to keep the render lead inside "
        "the delay-tracking window ({} total)",
        d, d * 10, dropped_total_);
  }
  size_t at = 0;
  for (; at + kFrameSamples <= render_.size(); at += kFrameSamples) {
    if (auto r = canceller_->push_render(std::span(render_).subspan(at, kFrameSamples)); !r) {
      log::debug("Live AEC: render frame refused: {}", r.error().message());
    }
    ++render_fed_;
  }
  render_.erase(render_.begin(), render_.begin() + long(at));
}

void LiveAec::process_frame(std::span<float> frame) {
  // The canceller works on a copy so that a failure leaves the frame as it came.
  std::vector<float> cleaned(frame.begin(), frame.end());
  auto r = canceller_->process_capture(cleaned);
  // A diverged canceller answers NaN; the live transcript then hears the raw microphone.
  if (r && *r && all_finite(cleaned)) std::copy(cleaned.begin(), cleaned.end(), frame.begin());
  if (suppressor_) (void)suppressor_->process(frame);
}

std::vector<float> LiveAec::process_capture(std::span<const float> samples) {
  if (!on()) return {samples.begin(), samples.end()};
  capture_.insert(capture_.end(), samples.begin(), samples.end());
  std::vector<float> out;
  size_t at = 0;
  for (; at + kFrameSamples <= capture_.size(); at += kFrameSamples) {
    std::span<float> frame = std::span(capture_).subspan(at, kFrameSamples);
    process_frame(frame);
    out.insert(out.end(), frame.begin(), frame.end());
    ++capture_done_;
  }
  capture_.erase(capture_.begin(), capture_.begin() + long(at));
  return out;
}

std::vector<float> LiveAec::flush_capture() {
  if (capture_.empty()) return {};
  capture_.resize(kFrameSamples, 0.0f);
  std::vector<float> frame = std::move(capture_);
  capture_.clear();
  process_frame(frame);
  ++capture_done_;
  return frame;
}

void LiveAec::set_bypass(bool bypass) {
  bypass_ = bypass;
  render_.clear();
  capture_.clear();
  render_fed_ = 0;
  capture_done_ = 0;
}

}  // namespace vellumio::audio
