/*
 * Pins how samples become sixteen levels: the bin range of each band, the 512-sample window that
 * must fill before levels come back, and the result for silent, flat and tonal input. An analyser
 * gathers samples over calls to feed, which gives no value until the window is full, and reset
 * drops what has been gathered. So the tests take a new analyser or call reset wherever earlier
 * samples would shift the count.
 */
#include "audio/audio_toolkit/audio/visualizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vellumio::audio {
namespace {

using Bands = std::vector<std::pair<uint32_t, uint32_t>>;

// Copies the ranges into a vector of its own, because the analyser they come from ends with this
// function.
Bands bands_of(uint32_t rate) {
  AudioVisualizer v(rate);
  return {v.bands().begin(), v.bands().end()};
}

TEST(AudioVisualizer, BandTables) {
  EXPECT_EQ(bands_of(16000), (Bands{{12, 13},
                                    {13, 14},
                                    {14, 16},
                                    {16, 20},
                                    {20, 24},
                                    {24, 29},
                                    {29, 34},
                                    {34, 41},
                                    {41, 49},
                                    {49, 57},
                                    {57, 67},
                                    {67, 77},
                                    {77, 88},
                                    {88, 101},
                                    {101, 114},
                                    {114, 128}}));
  // A bin is now 48000 / 512 = 93.75 Hz wide, three times the width at 16 kHz, so the lowest bands
  // are narrower than one bin. Each still covers at least one, which is why (4, 5) stands three
  // times.
  EXPECT_EQ(bands_of(48000), (Bands{{4, 5},
                                    {4, 5},
                                    {4, 5},
                                    {5, 6},
                                    {6, 8},
                                    {8, 9},
                                    {9, 11},
                                    {11, 13},
                                    {13, 16},
                                    {16, 19},
                                    {19, 22},
                                    {22, 25},
                                    {25, 29},
                                    {29, 33},
                                    {33, 38},
                                    {38, 42}}));
  // Bins are 15.625 Hz wide here, so 4000 Hz is bin 256, half the window and the highest frequency
  // this rate can hold.
  EXPECT_EQ(bands_of(8000).back().second, 256u);
}

TEST(AudioVisualizer, NeedsAWholeWindowAndDropsTheRest) {
  AudioVisualizer v(16000);
  std::vector<float> chunk(300, 0.1f);
  EXPECT_FALSE(v.feed(chunk));
  auto levels = v.feed(chunk);
  ASSERT_TRUE(levels);
  EXPECT_EQ(levels->size(), 16u);
  // The 88 samples past the window were dropped: 300 more are not enough.
  EXPECT_FALSE(v.feed(chunk));
  // Without the reset the 300 samples still waiting would count, and the next 511 would already
  // fill the window.
  v.reset();
  EXPECT_FALSE(v.feed(std::vector<float>(511, 0.0f)));
  EXPECT_TRUE(v.feed(std::vector<float>(1, 0.0f)));
}

TEST(AudioVisualizer, ConstantAndSilenceGiveZeros) {
  for (float value : {0.0f, 0.7f, -0.3f}) {
    AudioVisualizer v(16000);
    auto levels = v.feed(std::vector<float>(512, value));
    ASSERT_TRUE(levels);
    EXPECT_EQ(*levels, std::vector<float>(16, 0.0f)) << value;
  }
}

TEST(AudioVisualizer, SineRaisesItsBandAndNeighbours) {
  AudioVisualizer v(16000);
  std::vector<float> s(512);
  // 1000 Hz at 16 kHz makes exactly 32 cycles in 512 samples, so the tone sits on one bin.
  for (size_t i = 0; i < s.size(); ++i)
    s[i] = float(std::sin(2 * std::numbers::pi * 1000.0 * double(i) / 16000.0));
  auto levels = v.feed(s);
  ASSERT_TRUE(levels);
  // Bin 32 is in band 6 (29, 34): full level before smoothing, 0.7 of it after, and the
  // smoothing lifts both neighbours.
  EXPECT_EQ(std::max_element(levels->begin(), levels->end()) - levels->begin(), 6);
  EXPECT_GT((*levels)[6], 0.7f);
  EXPECT_GT((*levels)[5], 0.1f);
  EXPECT_GT((*levels)[7], 0.1f);
  EXPECT_EQ((*levels)[15], 0.0f);
  for (float l : *levels) {
    EXPECT_GE(l, 0.0f);
    EXPECT_LE(l, 1.0f);
  }
}

}  // namespace
}  // namespace vellumio::audio
