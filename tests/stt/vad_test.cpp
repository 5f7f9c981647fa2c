// The Silero detector over the real model, and the smoothing state machine over a scripted
// inner detector.
#include "speech/vad.h"

#include <gtest/gtest.h>

#include <deque>

#include "support/speech.h"
#include "support/temp_dir.h"

namespace vellumio::speech {
namespace {

constexpr size_t kFrame = 480;

// Answers the scripted verdicts in order (unvoiced once they run out); counts resets.
class Scripted : public VoiceActivityDetector {
 public:
  explicit Scripted(std::deque<bool> verdicts) : verdicts_(std::move(verdicts)) {}
  Result<VadFrame> push_frame(std::span<const float> f) override {
    return VL_TRY(is_voice(f)) ? VadFrame::speech_of({f.begin(), f.end()}) : VadFrame::noise();
  }
  Result<bool> is_voice(std::span<const float>) override {
    if (verdicts_.empty()) return false;
    const bool v = verdicts_.front();
    verdicts_.pop_front();
    return v;
  }
  void reset() override {}

 private:
  std::deque<bool> verdicts_;
};

std::vector<float> frame_of(float id) { return std::vector<float>(kFrame, id); }

// The frame ids a verdict holds (each frame is filled with its id).
std::vector<int> ids(const VadFrame& v) {
  std::vector<int> out;
  if (!v.speech) return out;
  for (size_t i = 0; i < v.speech->size(); i += kFrame) out.push_back(int((*v.speech)[i]));
  return out;
}

// Feeds frames 1..n; gives each answer's frame ids (empty for noise).
std::vector<std::vector<int>> feed(SmoothedVad& vad, int first, int last) {
  std::vector<std::vector<int>> out;
  for (int id = first; id <= last; ++id) {
    auto r = vad.push_frame(frame_of(float(id)));
    EXPECT_TRUE(r);
    out.push_back(r ? ids(*r) : std::vector<int>{-1});
  }
  return out;
}

TEST(SmoothedVad, OnsetReturnsThePreRollWithTheCurrentFrameLast) {
  // 20 unvoiced frames, then voice: the second voiced frame opens speech with the last 16.
  std::deque<bool> script(20, false);
  script.insert(script.end(), {true, true, true});
  SmoothedVad vad(std::make_unique<Scripted>(script), 15, 15, 2);
  auto out = feed(vad, 1, 23);
  for (int i = 0; i < 21; ++i) EXPECT_TRUE(out[i].empty()) << i;
  std::vector<int> want;
  for (int id = 7; id <= 22; ++id) want.push_back(id);
  EXPECT_EQ(out[21], want);
  EXPECT_EQ(out[22], std::vector<int>{23});
}

TEST(SmoothedVad, HangOverKeepsFifteenUnvoicedFramesAndTheSixteenthEndsSpeech) {
  std::deque<bool> script = {true, true};  // then unvoiced forever
  SmoothedVad vad(std::make_unique<Scripted>(script), 15, 15, 2);
  auto out = feed(vad, 1, 20);
  EXPECT_TRUE(out[0].empty());
  EXPECT_EQ(out[1], (std::vector<int>{1, 2}));
  for (int i = 2; i < 17; ++i) EXPECT_EQ(out[i], std::vector<int>{i + 1}) << i;
  EXPECT_TRUE(out[17].empty());  // the 16th unvoiced frame
  EXPECT_TRUE(out[18].empty());
}

TEST(SmoothedVad, AnOnsetWithinThePreRollRepeatsFramesAndResetForgets) {
  // Speech 1-2, ends after hang-over 2 (frames 3-4 kept, 5 ends), voice again at 6-7.
  std::deque<bool> script = {true, true, false, false, false, true, true};
  SmoothedVad vad(std::make_unique<Scripted>(script), 15, 2, 2);
  auto out = feed(vad, 1, 7);
  EXPECT_EQ(out[1], (std::vector<int>{1, 2}));
  EXPECT_EQ(out[3], std::vector<int>{4});
  EXPECT_TRUE(out[4].empty());
  EXPECT_EQ(out[6], (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));  // already-answered frames again

  SmoothedVad fresh(std::make_unique<Scripted>(std::deque<bool>{true, true, true, true}), 15, 2, 2);
  feed(fresh, 1, 1);
  fresh.reset();  // forgets frame 1 and the onset count
  auto after = feed(fresh, 2, 3);
  EXPECT_TRUE(after[0].empty());
  EXPECT_EQ(after[1], (std::vector<int>{2, 3}));
}

TEST(SmoothedVad, AnInnerErrorIsReturned) {
  class Failing : public Scripted {
   public:
    Failing() : Scripted({}) {}
    Result<bool> is_voice(std::span<const float>) override { return fail("boom"); }
  };
  SmoothedVad vad(std::make_unique<Failing>(), 15, 15, 2);
  auto r = vad.push_frame(frame_of(1));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "boom");
}

TEST(SileroVad, RefusalsAndFrameLength) {
  for (float t : {-0.1f, 1.5f, std::numeric_limits<float>::quiet_NaN()}) {
    auto v = SileroVad::create(VELLUMIO_SILERO_MODEL, t);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().message(), "threshold must be between 0.0 and 1.0");
  }
  vellumio::testing::TempDir dir;
  EXPECT_FALSE(SileroVad::create(dir / "none.onnx", 0.3f));
  auto v = SileroVad::create(VELLUMIO_SILERO_MODEL, 0.3f);
  ASSERT_TRUE(v) << v.error().message();
  auto r = (*v)->is_voice(std::vector<float>(512, 0.0f));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "expected 480 samples, got 512");
}

// The detector the dictation manager builds keeps the spoken part and drops long silence.
TEST(SileroVad, TheSmoothedDetectorKeepsSpeechAndDropsSilence) {
  const std::vector<float> speech =
      vellumio::testing::synthesize_speech_16k("Please send the quarterly report to the team.");
  std::vector<float> audio(48000, 0.0f);  // 3 s of silence first
  audio.insert(audio.end(), speech.begin(), speech.end());
  audio.resize(audio.size() + 48000, 0.0f);
  auto silero = SileroVad::create(VELLUMIO_SILERO_MODEL, 0.3f);
  ASSERT_TRUE(silero) << silero.error().message();
  SmoothedVad vad(std::move(*silero), 15, 15, 2);
  size_t kept = 0, kept_in_leading_silence = 0;
  for (size_t i = 0; i + kFrame <= audio.size(); i += kFrame) {
    auto r = vad.push_frame(std::span(audio).subspan(i, kFrame));
    ASSERT_TRUE(r) << r.error().message();
    if (!r->speech) continue;
    kept += r->speech->size();
    if (i + kFrame < 48000 - 16 * kFrame) kept_in_leading_silence += r->speech->size();
  }
  EXPECT_EQ(kept_in_leading_silence, 0u);
  EXPECT_GT(kept, speech.size() / 2);
  EXPECT_LT(kept, audio.size() - 48000);  // the trailing silence beyond the hang-over is gone
}

}  // namespace
}  // namespace vellumio::speech
