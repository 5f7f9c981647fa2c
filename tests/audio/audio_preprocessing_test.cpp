#include "audio/audio_preprocessing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "util/log.h"

namespace vellumio::audio {
namespace {

TEST(NormalizeAudio, GainTable) {
  struct Case {
    float peak;
    float gain;  // 1: returned unchanged
    const char* log;
  };
  const Case cases[] = {
      {0.05f, 10.0f, "audio_preprocessing: normalizing audio — peak=0.050000, gain=10.000"},
      {0.002f, 100.0f, "audio_preprocessing: normalizing audio — peak=0.002000, gain=100.000"},
      {0.2f, 1.0f, nullptr},
      {0.00005f, 1.0f, nullptr},
  };
  for (const auto& c : cases) {
    const std::vector<float> in{c.peak, -c.peak / 2, 0.0f, c.peak / 4};
    log::CaptureSink logs;
    auto out = normalize_audio(in);
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i)
      EXPECT_FLOAT_EQ(out[i], std::clamp(in[i] * c.gain, -1.0f, 1.0f)) << c.peak;
    if (c.log)
      EXPECT_TRUE(logs.contains(log::Level::info, c.log)) << c.peak;
    else
      EXPECT_TRUE(logs.lines().empty()) << c.peak;
  }
}

TEST(NormalizeAudio, ClipsAndIgnoresUndefinedSamples) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Peak 0.002 (the NaN does not count): gain 100, so 0.02 clips at 1.
  auto out = normalize_audio(std::vector<float>{0.002f, nan, -0.0015f});
  EXPECT_FLOAT_EQ(out[0], 0.2f);
  EXPECT_FLOAT_EQ(out[2], -0.15f);
  EXPECT_TRUE(normalize_audio({}).empty());
}

}  // namespace
}  // namespace vellumio::audio
