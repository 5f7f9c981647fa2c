/*
 * Stands in for a real encoder by storing what it is given. The factory's closure, the encoders it
 * opens and the FakeVideoEncoders object share one State, so the records outlive each encoder. The
 * script is set in the constructor before a factory can exist and is read without the lock; the
 * records are reached under `m`.
 */
#include "platform/video_encoder/video_encoder_fake.h"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace vellumio::platform {

struct FakeVideoEncoders::State {
  FakeVideoEncoderScript script;
  mutable std::mutex m;
  std::vector<VideoEncoderParams> opened;  // guarded by m
  std::vector<FakeEncodedFrame> frames;    // guarded by m
  bool started = false;                    // guarded by m
  bool finished = false;                   // guarded by m
};

namespace {

class FakeVideoEncoder final : public VideoEncoder {
 public:
  FakeVideoEncoder(std::shared_ptr<FakeVideoEncoders::State> s, VideoEncoderParams params)
      : s_(std::move(s)), params_(std::move(params)) {}

  Status start() override {
    if (s_->script.start_error) return fail("{}", *s_->script.start_error);
    std::lock_guard l(s_->m);
    s_->started = true;
    return {};
  }

  Status encode(const BgraFrameView& frame) override {
    // A failed call does not advance `count_`, so with 2 the first two frames are recorded and
    // each later call fails.
    if (s_->script.fail_encode_at && count_ == *s_->script.fail_encode_at) {
      return fail("{}", s_->script.encode_error);
    }
    ++count_;
    FakeEncodedFrame f{frame.width, frame.height, frame.timestamp, {}};
    if (s_->script.keep_pixels) {
      // Copying row by row drops the padding: at width 2 and stride 16, row 1 is read from byte 16
      // and stored at byte 8.
      const size_t row = size_t(frame.width) * 4;
      f.pixels.resize(row * frame.height);
      for (uint32_t y = 0; y < frame.height; ++y) {
        std::memcpy(f.pixels.data() + y * row, frame.pixels.data() + y * frame.stride, row);
      }
    }
    std::lock_guard l(s_->m);
    s_->frames.push_back(std::move(f));
    return {};
  }

  Status finish() override {
    // Tested first, so the throw wins when `finish_error` is set too.
    if (s_->script.throw_in_finish) throw std::runtime_error("fake encoder crashed");
    if (s_->script.finish_error) return fail("{}", *s_->script.finish_error);
    std::lock_guard l(s_->m);
    s_->finished = true;
    return {};
  }

 private:
  std::shared_ptr<FakeVideoEncoders::State> s_;
  VideoEncoderParams params_;
  size_t count_ = 0;
};

}  // namespace

FakeVideoEncoders::FakeVideoEncoders(FakeVideoEncoderScript script)
    : s_(std::make_shared<State>()) {
  s_->script = std::move(script);
}

VideoEncoderFactory FakeVideoEncoders::factory() {
  return [s = s_](const VideoEncoderParams& params) -> Result<std::unique_ptr<VideoEncoder>> {
    if (s->script.open_error) return fail("{}", *s->script.open_error);
    // The temporary stream closes at once and leaves an empty file.
    std::ofstream(params.output_path, std::ios::binary | std::ios::trunc);
    {
      std::lock_guard l(s->m);
      s->opened.push_back(params);
    }
    return std::unique_ptr<VideoEncoder>(std::make_unique<FakeVideoEncoder>(s, params));
  };
}

std::vector<VideoEncoderParams> FakeVideoEncoders::opened() const {
  // The copy is made under the lock, so the caller's list does not change while encoding goes on.
  std::lock_guard l(s_->m);
  return s_->opened;
}

std::vector<FakeEncodedFrame> FakeVideoEncoders::frames() const {
  std::lock_guard l(s_->m);
  return s_->frames;
}

bool FakeVideoEncoders::started() const {
  std::lock_guard l(s_->m);
  return s_->started;
}

bool FakeVideoEncoders::finished() const {
  std::lock_guard l(s_->m);
  return s_->finished;
}

}  // namespace vellumio::platform
