// The live echo stage over fake stages: the render lead rule, capture framing, and the
// pass-through when the canceller cannot be built.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio/aec.h"
#include "util/log.h"

namespace vellumio::audio {
namespace {

constexpr size_t kFrame = LiveAec::kFrameSamples;

// Halves every capture frame; counts the frames it was given. `fail_capture` refuses them.
class HalvingCanceller final : public EchoCanceller {
 public:
  size_t* renders;
  size_t* captures;
  bool fail_capture = false;
  HalvingCanceller(size_t* r, size_t* c) : renders(r), captures(c) {}
  Status push_render(std::span<const float> frame) override {
    EXPECT_EQ(frame.size(), kFrame);
    ++*renders;
    return {};
  }
  Result<bool> process_capture(std::span<float> frame) override {
    EXPECT_EQ(frame.size(), kFrame);
    ++*captures;
    if (fail_capture) return fail("refused");
    for (float& s : frame) s *= 0.5f;
    return true;
  }
};

// Adds 1 to every sample, so a test sees that it ran.
class PlusOneSuppressor final : public NoiseSuppressor {
 public:
  Status process(std::span<float> frame) override {
    for (float& s : frame) s += 1.0f;
    return {};
  }
};

struct Rig {
  size_t renders = 0, captures = 0;
  HalvingCanceller* canceller = nullptr;
  LiveAec aec = make();
  LiveAec make() {
    auto c = std::make_unique<HalvingCanceller>(&renders, &captures);
    canceller = c.get();
    return LiveAec(std::move(c), std::make_unique<PlusOneSuppressor>(), false);
  }
};

TEST(LiveAec, RenderLeadAboveFifteenFramesIsCutBackToEight) {
  Rig rig;
  log::CaptureSink capture;
  rig.aec.push_render(std::vector<float>(20 * kFrame, 0.1f));
  // lead 20 > 15: 12 stale frames go, 8 are fed.
  EXPECT_EQ(rig.aec.dropped_render_frames(), 12u);
  EXPECT_EQ(rig.aec.render_frames_fed(), 8u);
  EXPECT_EQ(rig.renders, 8u);
  EXPECT_TRUE(capture.contains(
      log::Level::info,
      "Live AEC: dropped 12 stale reference frame(s) (120 ms) to keep the render lead inside the "
      "delay-tracking window (12 total)"));

  // Two microphone frames done: the fed frames still ahead count toward the lead.
  rig.aec.process_capture(std::vector<float>(2 * kFrame, 0.2f));
  rig.aec.push_render(std::vector<float>(12 * kFrame + 100, 0.1f));  // lead 12 + (8 - 2) = 18
  EXPECT_EQ(rig.aec.dropped_render_frames(), 22u);                   // min(12, 18 - 8) = 10 more
  EXPECT_EQ(rig.aec.render_frames_fed(), 10u);
  EXPECT_EQ(rig.aec.render_buffered(), 100u);  // the partial frame waits
  EXPECT_TRUE(capture.contains("dropped 10 stale reference frame(s) (100 ms)"));
  EXPECT_TRUE(capture.contains("(22 total)"));

  // At the limit nothing is dropped.
  Rig calm;
  calm.aec.push_render(std::vector<float>(15 * kFrame, 0.1f));
  EXPECT_EQ(calm.aec.dropped_render_frames(), 0u);
  EXPECT_EQ(calm.aec.render_frames_fed(), 15u);
}

TEST(LiveAec, CaptureIsProcessedInWholeFramesAndTheRestFlushedPadded) {
  Rig rig;
  auto out = rig.aec.process_capture(std::vector<float>(kFrame + 10, 0.4f));
  ASSERT_EQ(out.size(), kFrame);
  EXPECT_FLOAT_EQ(out[0], 1.2f);  // halved, then the suppressor
  EXPECT_EQ(rig.aec.capture_buffered(), 10u);
  auto rest = rig.aec.flush_capture();
  ASSERT_EQ(rest.size(), kFrame);
  EXPECT_FLOAT_EQ(rest[9], 1.2f);
  EXPECT_FLOAT_EQ(rest[10], 1.0f);  // zero padding, suppressed
  EXPECT_EQ(rig.aec.capture_frames_processed(), 2u);
  EXPECT_TRUE(rig.aec.flush_capture().empty());

  // A frame the canceller refuses goes on unprocessed (but still through the suppressor).
  rig.canceller->fail_capture = true;
  out = rig.aec.process_capture(std::vector<float>(kFrame, 0.4f));
  ASSERT_EQ(out.size(), kFrame);
  EXPECT_FLOAT_EQ(out[0], 1.4f);
}

TEST(LiveAec, BypassPassesTheMicrophoneAndEmptiesTheBuffers) {
  Rig rig;
  rig.aec.push_render(std::vector<float>(kFrame + 5, 0.1f));
  rig.aec.process_capture(std::vector<float>(kFrame + 7, 0.4f));
  rig.aec.set_bypass(true);
  EXPECT_EQ(rig.aec.render_buffered(), 0u);
  EXPECT_EQ(rig.aec.capture_buffered(), 0u);
  EXPECT_EQ(rig.aec.render_frames_fed(), 0u);
  EXPECT_EQ(rig.aec.capture_frames_processed(), 0u);
  const std::vector<float> in(100, 0.4f);
  EXPECT_EQ(rig.aec.process_capture(in), in);
  rig.aec.push_render(std::vector<float>(kFrame, 0.1f));
  EXPECT_EQ(rig.renders, 1u);  // nothing fed while bypassed
  rig.aec.set_bypass(false);
  EXPECT_FLOAT_EQ(rig.aec.process_capture(std::vector<float>(kFrame, 0.4f))[0], 1.2f);
}

TEST(LiveAec, AStageThatCannotBeBuiltLeavesAPassThrough) {
  log::CaptureSink capture;
  LiveAec aec =
      LiveAec::assemble(fail("no canceller"), std::make_unique<PlusOneSuppressor>(), false);
  EXPECT_FALSE(aec.has_canceller());
  EXPECT_TRUE(capture.contains(
      log::Level::warn, "AEC3 live pipeline failed to build at 48000 Hz; mic passes through"));
  const std::vector<float> in(1000, 0.3f);
  EXPECT_EQ(aec.process_capture(in), in);
  EXPECT_TRUE(aec.flush_capture().empty());

  // The real stages build at 48 kHz.
  EXPECT_TRUE(LiveAec::build(false).has_canceller());
}

}  // namespace
}  // namespace vellumio::audio
