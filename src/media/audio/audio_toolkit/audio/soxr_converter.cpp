// The streaming libsoxr converter behind Resampler. soxr.h stays in this file.
#include <soxr.h>

#include <cmath>

#include "audio/audio_toolkit/audio/resampler.h"

namespace vellumio::audio {
namespace {

class SoxrConverter final : public RateConverter {
 public:
  SoxrConverter(soxr_t s, double ratio) : soxr_(s), ratio_(ratio) {}
  ~SoxrConverter() override { soxr_delete(soxr_); }
  SoxrConverter(const SoxrConverter&) = delete;
  SoxrConverter& operator=(const SoxrConverter&) = delete;

  bool process(std::span<const float> block, std::vector<float>& out) override {
    // Room for everything the converter can have ready, so that no output stays inside it:
    // the ratio's share of this block plus whatever its filter delay released.
    out.resize(size_t(std::ceil(double(block.size()) * ratio_)) * 2 + 64);
    size_t idone = 0;
    size_t odone = 0;
    soxr_error_t err =
        soxr_process(soxr_, block.data(), block.size(), &idone, out.data(), out.size(), &odone);
    if (err != nullptr || idone != block.size()) {
      out.clear();
      return false;
    }
    out.resize(odone);
    return true;
  }

 private:
  soxr_t soxr_;
  double ratio_;
};

}  // namespace

Result<std::unique_ptr<RateConverter>> make_rate_converter(uint32_t in_rate, uint32_t out_rate) {
  if (in_rate == 0 || out_rate == 0) return fail("Failed to create resampler");
  soxr_error_t err = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  // The low-quality recipe (16-bit precision) with its passband widened to 80 % of the
  // output band: unlike the longer recipes it gives output from the first 1024-sample block at
  // the usual device rates, and its delay is a few milliseconds. The converter is never
  // flushed, so what sits in its delay at a stop comes out at the start of the next stream;
  // a short delay keeps that small.
  soxr_quality_spec_t q = soxr_quality_spec(SOXR_LQ, 0);
  q.passband_end = 0.8;
  soxr_t s = soxr_create(double(in_rate), double(out_rate), 1, &err, &io, &q, nullptr);
  if (err != nullptr || s == nullptr) {
    if (s) soxr_delete(s);
    return fail("Failed to create resampler");
  }
  return std::unique_ptr<RateConverter>(
      std::make_unique<SoxrConverter>(s, double(out_rate) / double(in_rate)));
}

}  // namespace vellumio::audio
