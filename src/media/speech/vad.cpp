/*
 * Turns audio frames into speech or noise verdicts: one detector compares the model's probability
 * with a threshold, the other wraps a detector and carries its state from frame to frame, so
 * frames must arrive in order and once each.
 */
#include "speech/vad.h"

namespace vellumio::speech {

Result<std::unique_ptr<SileroVad>> SileroVad::create(const std::filesystem::path& model,
                                                     float threshold) {
  // Written as a negated range so that NaN is refused too.
  if (!(threshold >= 0.0f && threshold <= 1.0f))
    return fail("threshold must be between 0.0 and 1.0");
  auto driver = engines::SileroVadDriver::open(model);
  if (!driver) return fail(driver.error().to_error());
  return std::unique_ptr<SileroVad>(new SileroVad(std::move(*driver), threshold));
}

Result<bool> SileroVad::is_voice(std::span<const float> frame) {
  if (frame.size() != kFrameSamples)
    return fail("expected {} samples, got {}", kFrameSamples, frame.size());
  auto p = driver_.process(frame);
  if (!p) return fail("Silero VAD error: {}", p.error().message());
  return *p > threshold_;
}

Result<VadFrame> SileroVad::push_frame(std::span<const float> frame) {
  if (VL_TRY(is_voice(frame))) return VadFrame::speech_of({frame.begin(), frame.end()});
  return VadFrame::noise();
}

Result<VadFrame> SmoothedVad::push_frame(std::span<const float> frame) {
  // Stored before the verdict, so that the frame completing an onset is already the last one held.
  recent_.emplace_back(frame.begin(), frame.end());
  while (recent_.size() > size_t(prefill_) + 1) recent_.pop_front();
  const bool voiced = VL_TRY(inner_->is_voice(frame));
  if (in_speech_) {
    if (voiced) {
      hangover_left_ = hangover_;
      return VadFrame::speech_of({frame.begin(), frame.end()});
    }
    // With a hang-over of 2, two unvoiced frames still answer as speech and the third ends it.
    if (hangover_left_ == 0) {
      in_speech_ = false;
      return VadFrame::noise();
    }
    --hangover_left_;
    return VadFrame::speech_of({frame.begin(), frame.end()});
  }
  if (!voiced) {
    onset_count_ = 0;
    return VadFrame::noise();
  }
  if (++onset_count_ < onset_) return VadFrame::noise();
  in_speech_ = true;
  hangover_left_ = hangover_;
  onset_count_ = 0;
  buffer_.clear();
  for (const auto& f : recent_) buffer_.insert(buffer_.end(), f.begin(), f.end());
  return VadFrame::speech_of(buffer_);
}

// Advances the same state as push_frame, so a frame goes to one of the two, not both.
Result<bool> SmoothedVad::is_voice(std::span<const float> frame) {
  return VL_TRY(push_frame(frame)).is_speech();
}

// The inner detector is not reset.
void SmoothedVad::reset() {
  recent_.clear();
  buffer_.clear();
  hangover_left_ = 0;
  onset_count_ = 0;
  in_speech_ = false;
}

}  // namespace vellumio::speech
