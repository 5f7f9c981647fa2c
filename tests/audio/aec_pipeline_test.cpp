// The pass run with its stages on threads of their own gives what the pass gives frame by
// frame: the same samples, the same fresh start after a non-finite frame, the same first error.
// A long stem cleaned in pieces gives, piece by piece, what a fresh pass gives over the piece
// and the frames heard before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/aec.h"

namespace vellumio::audio {
namespace {

constexpr uint32_t kRate = 16000;
constexpr size_t kFrame = kRate / 100;

// Frame counts are per pass: each factory call builds stages whose first frame is 0.
struct Script {
  std::optional<uint64_t> nan_at;   // the suppressor's output goes non-finite at this frame
  std::optional<uint64_t> fail_at;  // the canceller refuses the capture at this frame
  uint64_t built = 0;               // stage sets built so far
};

// A canceller with memory: each capture sample loses a share of the render heard so far.
class FakeCanceller final : public EchoCanceller {
 public:
  FakeCanceller(Script* script, uint64_t generation) : script_(script), generation_(generation) {}
  Status push_render(std::span<const float> frame) override {
    for (float v : frame) memory_ = 0.9 * memory_ + 0.1 * v;
    return {};
  }
  Result<bool> process_capture(std::span<float> frame) override {
    // Only the first stages fail, so that a fresh start can get past the frame.
    if (generation_ == 1 && script_->fail_at && frames_ == *script_->fail_at)
      return fail("refused");
    ++frames_;
    for (float& v : frame) v = float(v - 0.5 * memory_ + 0.001 * double(generation_));
    return true;
  }

 private:
  Script* script_;
  uint64_t generation_;
  double memory_ = 0;
  uint64_t frames_ = 0;
};

class FakeSuppressor final : public NoiseSuppressor {
 public:
  FakeSuppressor(Script* script, uint64_t generation) : script_(script), generation_(generation) {}
  Status process(std::span<float> frame) override {
    const bool nan = generation_ == 1 && script_->nan_at && frames_ == *script_->nan_at;
    ++frames_;
    for (float& v : frame) v = nan ? std::numeric_limits<float>::quiet_NaN() : v * gain_;
    gain_ *= 0.999f;
    return {};
  }

 private:
  Script* script_;
  uint64_t generation_;
  uint64_t frames_ = 0;
  float gain_ = 1.0f;
};

Aec3Pass make_pass(Script& script) {
  auto pass = Aec3Pass::create(kRate, [&script](uint32_t) -> Result<Aec3Pass::Stages> {
    const uint64_t g = ++script.built;
    return Aec3Pass::Stages{std::make_unique<FakeCanceller>(&script, g),
                            std::make_unique<FakeSuppressor>(&script, g)};
  });
  EXPECT_TRUE(pass);
  return std::move(*pass);
}

float input(uint64_t k, size_t j, bool render) {
  return float(std::sin(double(k * kFrame + j) * (render ? 0.013 : 0.007)));
}

struct Outcome {
  std::vector<float> samples;
  std::string error;
};

Outcome frame_by_frame(Script script, uint64_t frames) {
  Aec3Pass pass = make_pass(script);
  Outcome out;
  std::vector<float> render(kFrame), capture(kFrame);
  for (uint64_t k = 0; k < frames; ++k) {
    for (size_t j = 0; j < kFrame; ++j) {
      render[j] = input(k, j, true);
      capture[j] = input(k, j, false);
    }
    if (auto r = pass.process(render, capture); !r) {
      out.error = r.error().message();
      return out;
    }
    out.samples.insert(out.samples.end(), capture.begin(), capture.end());
  }
  return out;
}

Outcome pipelined(Script script, uint64_t frames) {
  Aec3Pass pass = make_pass(script);
  Outcome out;
  uint64_t next = 0;
  auto r = pass.run(
      frames,
      [&](uint64_t k, std::span<float> render, std::span<float> capture) {
        for (size_t j = 0; j < kFrame; ++j) {
          render[j] = input(k, j, true);
          capture[j] = input(k, j, false);
        }
      },
      [&](uint64_t k, std::span<const float> cleaned) {
        EXPECT_EQ(k, next++);  // in frame order, each once
        out.samples.insert(out.samples.end(), cleaned.begin(), cleaned.end());
      });
  if (!r) out.error = r.error().message();
  return out;
}

TEST(Aec3PassRun, SameAsFrameByFrame) {
  struct Case {
    const char* name;
    uint64_t frames;
    Script script;
  };
  const std::vector<Case> cases = {
      {"no frames", 0, {}},
      {"less than a batch", 37, {}},
      {"several batches and a part", 345, {}},
      {"non-finite first frame", 345, {.nan_at = 0}},
      {"non-finite last frame of a batch", 345, {.nan_at = 99}},
      {"non-finite inside a batch", 345, {.nan_at = 150}},
      {"non-finite in the last batch", 345, {.nan_at = 344}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome want = frame_by_frame(c.script, c.frames);
    const Outcome got = pipelined(c.script, c.frames);
    EXPECT_EQ(got.error, "");
    ASSERT_EQ(got.samples.size(), want.samples.size());
    ASSERT_EQ(got.samples.size(), c.frames * kFrame);
    for (size_t i = 0; i < want.samples.size(); ++i)
      ASSERT_EQ(got.samples[i], want.samples[i]) << "sample " << i;  // no NaN: they are compared
  }
}

TEST(Aec3PassRun, FirstErrorAsFrameByFrame) {
  for (uint64_t at : {0u, 99u, 100u, 250u}) {
    SCOPED_TRACE(at);
    const Script script{.fail_at = at};
    const Outcome want = frame_by_frame(script, 345);
    const Outcome got = pipelined(script, 345);
    EXPECT_EQ(got.error, "capture frame " + std::to_string(at) + ": refused");
    EXPECT_EQ(got.error, want.error);
  }
}

// Stages that never fail nor go non-finite, built from any thread.
Aec3Pass::StageFactory plain_stages(Script& script) {
  return [&script](uint32_t) -> Result<Aec3Pass::Stages> {
    return Aec3Pass::Stages{std::make_unique<FakeCanceller>(&script, 1),
                            std::make_unique<FakeSuppressor>(&script, 1)};
  };
}

// Frames [from, end) through a fresh pass, frame by frame.
std::vector<float> fresh_pass(Script& script, uint64_t from, uint64_t end) {
  auto pass = Aec3Pass::create(kRate, plain_stages(script));
  EXPECT_TRUE(pass);
  std::vector<float> out, render(kFrame), capture(kFrame);
  for (uint64_t k = from; k < end; ++k) {
    for (size_t j = 0; j < kFrame; ++j) {
      render[j] = input(k, j, true);
      capture[j] = input(k, j, false);
    }
    EXPECT_TRUE(pass->process(render, capture));
    out.insert(out.end(), capture.begin(), capture.end());
  }
  return out;
}

Outcome in_pieces(Script& script, uint64_t frames, Aec3Pieces plan) {
  Outcome out;
  uint64_t next = 0;
  auto r = Aec3Pass::run_in_pieces(
      kRate, plain_stages(script), frames,
      [] {
        return [](uint64_t k, std::span<float> render, std::span<float> capture) {
          for (size_t j = 0; j < kFrame; ++j) {
            render[j] = input(k, j, true);
            capture[j] = input(k, j, false);
          }
        };
      },
      [&](uint64_t k, std::span<const float> cleaned) {
        EXPECT_EQ(k, next++);  // in frame order, each once
        out.samples.insert(out.samples.end(), cleaned.begin(), cleaned.end());
      },
      plan);
  if (!r) out.error = r.error().message();
  return out;
}

TEST(Aec3PassPieces, EachPieceIsAFreshPassWarmedOnTheFramesBefore) {
  Script script;  // read only: the stages never fail nor go non-finite
  struct Case {
    const char* name;
    uint64_t frames;
    unsigned side_by_side;
  };
  const Case cases[] = {
      {"no frames", 0, 2},
      {"less than a piece", 37, 2},
      {"exactly one piece", 100, 2},
      {"one frame into a second piece", 101, 2},
      {"pieces one at a time", 345, 1},
      {"two side by side", 345, 2},
      {"more side by side than pieces", 345, 8},
  };
  const Aec3Pieces plan{.piece_frames = 100, .warm_frames = 30, .side_by_side = 0};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> want;
    for (uint64_t begin = 0; begin < c.frames; begin += plan.piece_frames) {
      const uint64_t end = std::min(c.frames, begin + plan.piece_frames);
      const uint64_t from = begin > plan.warm_frames ? begin - plan.warm_frames : 0;
      const auto piece = fresh_pass(script, from, end);
      want.insert(want.end(), piece.begin() + long((begin - from) * kFrame), piece.end());
    }
    auto with = plan;
    with.side_by_side = c.side_by_side;
    const Outcome got = in_pieces(script, c.frames, with);
    EXPECT_EQ(got.error, "");
    ASSERT_EQ(got.samples.size(), c.frames * kFrame);
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got.samples[i], want[i]) << "sample " << i;
    // A stem of one piece is cleaned as one pass cleans it; a later piece's warm-up changes
    // what its first frames give.
    if (c.frames <= plan.piece_frames) {
      const auto whole = fresh_pass(script, 0, c.frames);
      EXPECT_EQ(got.samples, whole);
    } else {
      const auto whole = fresh_pass(script, 0, c.frames);
      EXPECT_NE(got.samples, whole);
    }
  }
}

TEST(Aec3PassPieces, StagesThatCannotBeBuiltAreTheError) {
  for (uint64_t frames : {50u, 345u}) {
    SCOPED_TRACE(frames);
    bool emitted = false;
    auto r = Aec3Pass::run_in_pieces(
        kRate, [](uint32_t) -> Result<Aec3Pass::Stages> { return fail("no stages"); }, frames,
        [] { return [](uint64_t, std::span<float>, std::span<float>) {}; },
        [&](uint64_t, std::span<const float>) { emitted = true; },
        {.piece_frames = 100, .warm_frames = 30, .side_by_side = 2});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "build: no stages");
    EXPECT_FALSE(emitted);
  }
}

}  // namespace
}  // namespace vellumio::audio
