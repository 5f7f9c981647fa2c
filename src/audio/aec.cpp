/*
 * Runs a whole recording through the echo canceller in 10 ms frames, and at 48000 Hz through the
 * noise suppressor as well. The public pass checks the rate and hands the work to an internal
 * function that stops at the first error. Such an error discards all output made so far, so the
 * caller gets either a fully processed signal or the untouched microphone samples.
 */
#include "audio/aec.h"

#include <algorithm>

#include "util/log.h"

namespace vellumio::audio {
namespace {

Result<std::vector<float>> cancel(std::span<const float> mic, std::span<const float> ref,
                                  uint32_t rate) {
  auto canceller = make_echo_canceller(rate);
  if (!canceller) return fail("build: {}", canceller.error().message());
  std::unique_ptr<NoiseSuppressor> ns;
  if (rate == 48000) {
    auto s = make_noise_suppressor(rate);
    if (!s) return fail("build: {}", s.error().message());
    ns = std::move(*s);
  }
  const size_t n = rate / 100;
  // Rounded up so that a partial last frame is processed too: 1000 samples at 48000 Hz (n = 480)
  // make 3 frames.
  const size_t frames = (mic.size() + n - 1) / n;
  std::vector<float> out;
  out.reserve(frames * n);
  std::vector<float> render(n), capture(n);
  for (size_t k = 0; k < frames; ++k) {
    // Clears the frame before copying, so a source that ends early leaves silence and not samples
    // of the previous frame.
    auto fill = [&](std::span<const float> src, std::vector<float>& dst) {
      std::fill(dst.begin(), dst.end(), 0.0f);
      if (k * n < src.size())
        std::copy_n(src.begin() + long(k * n), std::min(n, src.size() - k * n), dst.begin());
    };
    fill(ref, render);
    fill(mic, capture);
    if (auto r = (*canceller)->push_render(render); !r)
      return fail("render frame {}: {}", k, r.error().message());
    // Only an error stops the pass; a false result leaves the frame as it was, and it goes on into
    // the output.
    if (auto r = (*canceller)->process_capture(capture); !r)
      return fail("capture frame {}: {}", k, r.error().message());
    if (ns)
      if (auto r = ns->process(capture); !r)
        return fail("capture frame {}: {}", k, r.error().message());
    out.insert(out.end(), capture.begin(), capture.end());
  }
  // Cuts off the last frame's padding, in the example above from 1440 back to 1000 samples.
  out.resize(mic.size());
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

}  // namespace vellumio::audio
