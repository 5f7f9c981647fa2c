/*
 * Drives the voice-activity model frame by frame over synthesized speech and checks that high
 * probabilities fall where the speech is. The driver keeps recurrent state between process()
 * calls, so frames must be fed in order and reset() must come before an independent pass. Failures
 * to open a model and an empty frame are checked through their error messages.
 */
#include "engines/silero_vad.h"

#include <gtest/gtest.h>

#include "support/speech.h"
#include "support/temp_dir.h"

namespace vellumio::engines {
namespace {

using vellumio::testing::TempDir;
using vellumio::testing::write_file;

constexpr size_t kFrame = SileroVadDriver::kFrameSamples;

std::vector<float> probabilities(SileroVadDriver& vad, const std::vector<float>& audio) {
  std::vector<float> p;
  // Only whole frames are fed; a shorter tail is dropped.
  for (size_t i = 0; i + kFrame <= audio.size(); i += kFrame) {
    auto r = vad.process(std::span(audio).subspan(i, kFrame));
    EXPECT_TRUE(r) << r.error().message();
    // A failed frame is stored as -1 to keep indexes aligned with frames, and the range check in
    // the caller then rejects it.
    p.push_back(r ? *r : -1.0f);
  }
  return p;
}

TEST(SileroVad, SpeechFramesLieInsideTheSpeech) {
  const std::vector<float> speech =
      vellumio::testing::synthesize_speech_16k("The quick brown fox jumps over the lazy dog.");
  ASSERT_GT(speech.size(), 16000u);
  std::vector<float> audio(32000, 0.0f);
  // The offset is taken before the speech is appended, so the speech covers samples [speech_begin,
  // speech_end) between two stretches of 32,000 zeros.
  const size_t speech_begin = audio.size();
  audio.insert(audio.end(), speech.begin(), speech.end());
  const size_t speech_end = audio.size();
  audio.resize(audio.size() + 32000, 0.0f);

  auto vad = SileroVadDriver::open(VELLUMIO_SILERO_MODEL);
  ASSERT_TRUE(vad) << vad.error().message();
  const std::vector<float> p = probabilities(*vad, audio);
  size_t speech_frames = 0;
  for (size_t f = 0; f < p.size(); ++f) {
    ASSERT_GE(p[f], 0.0f);
    ASSERT_LE(p[f], 1.0f);
    if (p[f] <= 0.3f) continue;
    ++speech_frames;
    const size_t begin = f * kFrame, end = begin + kFrame;
    // Partial overlap is enough. A frame ending exactly at sample 32,000 holds only silence and
    // fails, while one ending at 32,001 passes.
    EXPECT_GT(end, speech_begin) << "speech at frame " << f << " before the speech";
    EXPECT_LT(begin, speech_end) << "speech at frame " << f << " after the speech";
  }
  // Most of the spoken frames are found.
  EXPECT_GT(speech_frames, (speech_end - speech_begin) / kFrame / 2);

  // The recurrent state carries between calls; reset starts over from zero.
  vad->reset();
  const std::vector<float> again = probabilities(*vad, audio);
  // The comparison has no tolerance, so the second pass must give the very same floats.
  EXPECT_EQ(again, p);
}

TEST(SileroVad, OpenAndFrameErrors) {
  TempDir dir;
  auto missing = SileroVadDriver::open(dir / "none.onnx");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "model not found: " + (dir / "none.onnx").string());
  write_file(dir / "junk.onnx", "not a model");
  auto junk = SileroVadDriver::open(dir / "junk.onnx");
  ASSERT_FALSE(junk);
  // Only the prefix is checked, which leaves the rest of the message open.
  EXPECT_TRUE(junk.error().message().starts_with("inference error: "));

  auto vad = SileroVadDriver::open(VELLUMIO_SILERO_MODEL);
  ASSERT_TRUE(vad);
  auto empty = vad->process({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "audio error: empty voice-activity frame");
}

}  // namespace
}  // namespace vellumio::engines
