// Speech-aware chunking: the cut rule on scripted frame verdicts, and the Silero model on real
// speech.
#include "managers/transcription/vad_chunker.h"

#include <gtest/gtest.h>

#include "platform/resource_dir.h"
#include "support/speech.h"
#include "support/temp_dir.h"

namespace vellumio::managers {
namespace {

constexpr size_t kRate = 16'000;

std::vector<float> ramp(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i % 1000) / 1000.0f;
  return v;
}

std::vector<bool> frames(size_t samples, bool speech) {
  return std::vector<bool>(samples / kVadFrameSamples, speech);
}

TEST(VadChunker, CutsAtTheLastPauseOfTheWindowsLastThreeSeconds) {
  // 40 s of continuous speech: a full window, then the rest.
  auto audio = ramp(40 * kRate);
  auto all = chunk_by_speech_frames(audio, frames(audio.size(), true));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].samples.size(), 480'000u);
  EXPECT_EQ(all[1].samples.size(), 160'000u);
  EXPECT_EQ(all[1].samples.front(), audio[480'000]);

  // Pauses at 25 s (before the search window) and from 28.5 s on: the cut falls on the last
  // silent frame that starts before 30 s, which begins the next chunk.
  auto speech = frames(audio.size(), true);
  speech[25 * kRate / kVadFrameSamples] = false;
  for (size_t f = 28'500 * 16 / kVadFrameSamples; f < 30'500 * 16 / kVadFrameSamples; ++f)
    speech[f] = false;
  auto cut = chunk_by_speech_frames(audio, speech);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].samples.size(), 999u * kVadFrameSamples);
  EXPECT_EQ(cut[1].samples.size(), audio.size() - 999u * kVadFrameSamples);
  // A pause only before the last 3 s is not used.
  auto early = frames(audio.size(), true);
  for (size_t f = 850; f < 899; ++f) early[f] = false;
  EXPECT_EQ(chunk_by_speech_frames(audio, early)[0].samples.size(), 480'000u);
  // The search window's first frame (900) still counts.
  early[900] = false;
  EXPECT_EQ(chunk_by_speech_frames(audio, early)[0].samples.size(), 900u * kVadFrameSamples);
}

TEST(VadChunker, SpeechSpansInEachChunk) {
  // 70 s: silence, speech from 1.5 s to 2.97 s, silence to the end of the first chunk's
  // window; the unclassified tail of 100 samples belongs to the last chunk.
  auto audio = ramp(70 * kRate + 100);
  auto speech = frames(audio.size(), false);
  for (size_t f = 50; f < 99; ++f) speech[f] = true;
  for (size_t f = 2000; f < 2100; ++f) speech[f] = true;  // 60 s … 63 s
  auto chunks = chunk_by_speech_frames(audio, speech);
  ASSERT_EQ(chunks.size(), 3u);
  // Silent last frame of the first window: cut at frame 999.
  EXPECT_EQ(chunks[0].samples.size(), 999u * kVadFrameSamples);
  EXPECT_TRUE(chunks[0].has_speech);
  EXPECT_FLOAT_EQ(chunks[0].speech_start, 50 * 0.03f);
  EXPECT_FLOAT_EQ(chunks[0].speech_end, 99 * 0.03f);
  // No speech: 0 and the chunk's length.
  EXPECT_FALSE(chunks[1].has_speech);
  EXPECT_FLOAT_EQ(chunks[1].speech_start, 0.0f);
  EXPECT_FLOAT_EQ(chunks[1].speech_end, static_cast<float>(chunks[1].samples.size()) / kRate);
  EXPECT_TRUE(chunks[2].has_speech);
  EXPECT_FLOAT_EQ(chunks[2].speech_start, static_cast<float>(2000 - 1998) * 0.03f);
  size_t total = 0;
  for (const auto& c : chunks) total += c.samples.size();
  EXPECT_EQ(total, audio.size());

  // Speech up to the very end: the span ends at the chunk's length, not beyond.
  auto tail = ramp(10 * kVadFrameSamples + 100);
  auto one = chunk_by_speech_frames(tail, frames(tail.size(), true));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_FLOAT_EQ(one[0].speech_end, 10 * 0.03f);
}

class SileroChunking : public ::testing::Test {
 protected:
  SileroChunking() { platform::set_resource_dir(VELLUMIO_RESOURCE_ROOT); }
  ~SileroChunking() override { platform::set_resource_dir(std::nullopt); }
};

TEST_F(SileroChunking, FirstChunkEndsInsideThePause) {
  // About 40 s of speech with 2 s of silence from 28.5 s to 30.5 s.
  const auto sentence = vellumio::testing::synthesize_speech_16k(
      "Please send the quarterly report to the whole team before Friday afternoon, and "
      "remember to attach the budget figures from the last meeting.");
  ASSERT_GT(sentence.size(), 2 * kRate);
  std::vector<float> audio;
  auto speak_until = [&](size_t end) {
    while (audio.size() < end) {
      const size_t n = std::min(sentence.size(), end - audio.size());
      audio.insert(audio.end(), sentence.begin(), sentence.begin() + static_cast<long>(n));
    }
  };
  speak_until(28'500 * 16);
  audio.resize(30'500 * 16, 0.0f);
  speak_until(40 * kRate);

  auto chunks = vad_chunk_audio(audio);
  ASSERT_TRUE(chunks) << chunks.error().message();
  ASSERT_EQ(chunks->size(), 2u);
  const size_t first = (*chunks)[0].samples.size();
  EXPECT_GE(first, 28'500u * 16);
  EXPECT_LT(first, 480'000u);
  EXPECT_EQ(first % kVadFrameSamples, 0u);
  EXPECT_EQ(first + (*chunks)[1].samples.size(), audio.size());
  for (const auto& c : *chunks) {
    EXPECT_TRUE(c.has_speech);
    EXPECT_LT(c.speech_start, c.speech_end);
  }
  // The first chunk's speech ends at the pause, well before its end of silence.
  EXPECT_LT((*chunks)[0].speech_end, 29.0f);
  EXPECT_GT((*chunks)[0].speech_end, 27.0f);
}

TEST_F(SileroChunking, MissingModelResource) {
  vellumio::testing::TempDir empty;
  platform::set_resource_dir(empty.path());
  auto chunks = vad_chunk_audio(ramp(40 * kRate));
  ASSERT_FALSE(chunks);
  EXPECT_TRUE(chunks.error().message().starts_with("Failed to create Silero VAD: "))
      << chunks.error().message();
}

}  // namespace
}  // namespace vellumio::managers
