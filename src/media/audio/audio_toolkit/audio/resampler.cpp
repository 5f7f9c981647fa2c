/*
 * Cuts a mono stream into frames of equal length, changing its rate first when a converter is
 * present. push gathers input into whole blocks, convert_block runs each through the converter,
 * and emit cuts the result into frames, carrying the remainder in pending_. Without a converter,
 * push hands its input straight to emit. finish pads and flushes what is left, so it has to come
 * after the last push. resample_to_16k does all this for one complete buffer.
 */
#include "audio/audio_toolkit/audio/resampler.h"

#include <algorithm>
#include <cmath>

namespace vellumio::audio {

namespace {

// target × seconds rounded half away from zero, in integers so that 0.5 is exact.
uint64_t frame_length(uint32_t target_rate, std::chrono::nanoseconds frame_duration) {
  const int64_t ns = frame_duration.count();
  // Adding half the divisor rounds to nearest: 11025 Hz × 20 ms is 220.5 and gives 221. A duration
  // of zero or less gives 0, which create rejects.
  return ns <= 0 ? 0 : (uint64_t(target_rate) * uint64_t(ns) + 500'000'000ull) / 1'000'000'000ull;
}

}  // namespace

Result<Resampler> Resampler::create(uint32_t in_rate, uint32_t target_rate,
                                    std::chrono::nanoseconds frame_duration) {
  if (frame_length(target_rate, frame_duration) == 0) return fail("frame duration too short");
  std::unique_ptr<RateConverter> conv;
  // Equal rates leave the converter null, which means pass-through.
  if (in_rate != target_rate) conv = VL_TRY(make_rate_converter(in_rate, target_rate));
  return create(in_rate, target_rate, frame_duration, std::move(conv));
}

Result<Resampler> Resampler::create(uint32_t /*in_rate*/, uint32_t target_rate,
                                    std::chrono::nanoseconds frame_duration,
                                    std::unique_ptr<RateConverter> converter) {
  const uint64_t frame = frame_length(target_rate, frame_duration);
  // emit depends on this: with a frame of 0 samples it would take nothing and loop forever.
  if (frame == 0) return fail("frame duration too short");
  Resampler r;
  r.frame_samples_ = size_t(frame);
  r.converter_ = std::move(converter);
  if (r.converter_) r.in_buf_.reserve(kResamplerBlock);
  r.pending_.reserve(r.frame_samples_);
  return r;
}

// Between calls pending_ holds less than one frame. With 480-sample frames, 100 pending and 1000
// new samples, 380 complete the first frame, 480 go straight through and 140 stay pending.
void Resampler::emit(std::span<const float> out, const FrameSink& sink) {
  while (!out.empty()) {
    const size_t take = std::min(frame_samples_ - pending_.size(), out.size());
    if (pending_.empty() && take == frame_samples_) {
      // A whole frame straight from the source: no copy.
      sink(out.first(take));
    } else {
      pending_.insert(pending_.end(), out.begin(), out.begin() + long(take));
      if (pending_.size() == frame_samples_) {
        sink(pending_);
        pending_.clear();
      }
    }
    out = out.subspan(take);
  }
}

// The block is cleared even when conversion fails, so push always has room to go on; that stretch
// is then absent from the output.
void Resampler::convert_block(const FrameSink& sink) {
  if (converter_->process(in_buf_, converted_)) emit(converted_, sink);
  in_buf_.clear();
}

void Resampler::push(std::span<const float> samples, const FrameSink& sink) {
  if (!converter_) {
    emit(samples, sink);
    return;
  }
  // in_buf_ is never left full, so each round takes at least one sample. From empty, 2500 samples
  // convert two blocks and leave 452 waiting.
  while (!samples.empty()) {
    const size_t take = std::min(kResamplerBlock - in_buf_.size(), samples.size());
    in_buf_.insert(in_buf_.end(), samples.begin(), samples.begin() + long(take));
    samples = samples.subspan(take);
    if (in_buf_.size() == kResamplerBlock) convert_block(sink);
  }
}

void Resampler::finish(const FrameSink& sink) {
  // The input block goes first, because converting it can add to pending_ or complete a frame.
  if (converter_ && !in_buf_.empty()) {
    in_buf_.resize(kResamplerBlock, 0.0f);
    convert_block(sink);
  }
  if (!pending_.empty()) {
    pending_.resize(frame_samples_, 0.0f);
    sink(pending_);
    pending_.clear();
  }
}

std::vector<float> resample_to_16k(std::span<const float> samples, uint32_t sample_rate) {
  constexpr uint32_t kTarget = 16000;
  if (samples.empty() || sample_rate == 0) return {};
  if (sample_rate == kTarget) return {samples.begin(), samples.end()};
  std::vector<float> out;
  if (auto r = Resampler::create(sample_rate, kTarget, std::chrono::milliseconds(20))) {
    // The expected output length, plus two frames of room for the padding added by finish.
    out.reserve(size_t(double(samples.size()) * kTarget / sample_rate) + 2 * r->frame_samples());
    auto sink = [&](std::span<const float> f) { out.insert(out.end(), f.begin(), f.end()); };
    r->push(samples, sink);
    r->finish(sink);
  }
  if (!out.empty()) return out;

  // Linear interpolation, only when the resampler gave nothing.
  const size_t n = samples.size();
  const double step = double(sample_rate) / kTarget;
  // At least one sample, so non-empty input never gives an empty result. 441 samples at 44100 Hz
  // give 160.
  const size_t count =
      std::max<size_t>(1, size_t(std::llround(double(n) * kTarget / double(sample_rate))));
  out.resize(count);
  for (size_t k = 0; k < count; ++k) {
    // Position in the input: at 44100 Hz the step is 2.75625, so k = 1 mixes samples 2 and 3 with
    // weights 0.24375 and 0.75625.
    const double p = double(k) * step;
    const size_t j = size_t(p);
    const float a = j < n ? samples[j] : 0.0f;
    // After the last sample there is no neighbour, so its value is held.
    const float b = j + 1 < n ? samples[j + 1] : a;
    out[k] = a + (b - a) * float(p - double(j));
  }
  return out;
}

}  // namespace vellumio::audio
