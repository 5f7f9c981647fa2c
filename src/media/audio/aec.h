// Echo cancellation of the microphone against the system audio, and noise suppression, behind
// our own interfaces (webrtc-audio-processing stays inside aec_webrtc.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "util/error.h"

namespace vellumio::audio {

// One capture and one render channel in 10 ms frames (rate / 100 samples) at 16000, 32000 or
// 48000 Hz: a high-pass filter, then the echo canceller (extended filter, delay-agnostic).
// Used by one thread; not copyable.
class EchoCanceller {
 public:
  virtual ~EchoCanceller() = default;
  // The far-end frame, pushed before the capture frame it may have leaked into.
  virtual Status push_render(std::span<const float> frame) = 0;
  // Cleans the capture frame in place; false when the canceller had no output for it (the
  // frame is then left as it was).
  virtual Result<bool> process_capture(std::span<float> frame) = 0;
};

// Noise suppression of 10 ms frames of samples in [-1, 1].
class NoiseSuppressor {
 public:
  virtual ~NoiseSuppressor() = default;
  virtual Status process(std::span<float> frame) = 0;
};

// Errors: the library's error named, e.g. "bad sample rate".
Result<std::unique_ptr<EchoCanceller>> make_echo_canceller(uint32_t sample_rate);
// The same with noise suppression after the cancellation inside the one processing pass, so the
// signal is split into bands once per frame instead of once per stage.
Result<std::unique_ptr<EchoCanceller>> make_echo_canceller(uint32_t sample_rate,
                                                           bool suppress_noise);
Result<std::unique_ptr<NoiseSuppressor>> make_noise_suppressor(uint32_t sample_rate);

// The canceller pass over whole stems: frame k pushes reference[k·n …] as render, then cleans
// microphone[k·n …] (both zero-filled past their end); at 48000 Hz each frame also goes
// through the noise suppressor. Stems longer than a piece are cleaned in pieces
// (Aec3Pass::run_in_pieces). The output has the microphone's length. Unsupported rates
// and failures give a copy of the microphone samples (with a warning).
std::vector<float> run_aec3_pass(std::span<const float> mic, std::span<const float> reference,
                                 uint32_t sample_rate);

// A long stem's cancellation is the longest step after a meeting stops, and one canceller
// cannot use more than one core; cut into pieces, it uses several.
// How a long stem is cut: pieces of `piece_frames` (60 s), each cleaned by stages of its own
// that first hear the `warm_frames` (10 s) before the piece, their output there dropped, so that
// the canceller has adapted to the echo path where its piece begins. The cut does not depend on
// the machine; only how many pieces run side by side does (0: from its cores).
struct Aec3Pieces {
  uint64_t piece_frames = 6000;
  uint64_t warm_frames = 1000;
  unsigned side_by_side = 0;
};

// run_aec3_pass one frame at a time, so that the stems can be streamed: the same stages, the
// same reset after a non-finite frame, the same output frame by frame.
class Aec3Pass {
 public:
  // The two stages of a pass (the suppressor may be null: none).
  struct Stages {
    std::unique_ptr<EchoCanceller> canceller;
    std::unique_ptr<NoiseSuppressor> suppressor;
  };
  using StageFactory = std::function<Result<Stages>(uint32_t sample_rate)>;

  // Errors: the rate unsupported, or the stages failing to build.
  static Result<Aec3Pass> create(uint32_t sample_rate);
  // The same over stages of the caller's (built afresh after a non-finite frame, as ours are).
  static Result<Aec3Pass> create(uint32_t sample_rate, StageFactory stages);
  Aec3Pass(Aec3Pass&&) noexcept;
  Aec3Pass& operator=(Aec3Pass&&) noexcept;
  ~Aec3Pass();

  size_t frame_samples() const { return frame_; }
  // One frame of each (frame_samples() long, zero-filled past the stems' ends): pushes
  // `render`, then cleans `capture` in place; a frame that comes back non-finite is put back
  // as it came and the stages start afresh.
  Status process(std::span<const float> render, std::span<float> capture);
  // Ends the pass: the warning for frames kept raw, when there were any.
  void finish() const;

  // `frames` frames through process(), frame k's inputs from `fill` and its output handed to
  // `emit` in frame order, with the canceller and the suppressor each on a thread of its own a
  // batch of frames apart while the caller's thread fills and emits: each stage still sees
  // every frame in the same order, so the output is process()'s. After a non-finite frame the
  // frames the canceller had already taken are cleaned again from their raw samples by the
  // fresh stages. `fill` and `emit` run on the calling thread only. The first failing frame's
  // error, as process() gives it.
  using FrameFill =
      std::function<void(uint64_t frame, std::span<float> render, std::span<float> capture)>;
  using FrameEmit = std::function<void(uint64_t frame, std::span<const float> cleaned)>;
  Status run(uint64_t frames, const FrameFill& fill, const FrameEmit& emit);

  // `frames` frames cleaned piece by piece, several pieces at once, each through run() on a
  // pass of its own over `stages` (null: ours). A stem of one piece is cleaned exactly as one
  // pass's run() cleans it. `fill_for` makes each piece a fill of its own, which runs on that
  // piece's thread only (frame numbers are the stem's); `emit` runs on the calling thread, in
  // frame order. The first error in frame order, as run() gives it within its piece.
  static Status run_in_pieces(uint32_t sample_rate, StageFactory stages, uint64_t frames,
                              const std::function<FrameFill()>& fill_for, const FrameEmit& emit,
                              Aec3Pieces plan = {});

 private:
  struct Batch;
  Aec3Pass() = default;
  Status build();
  Status cancel(uint64_t k, std::span<const float> render, std::span<float> capture);
  // The suppressor and the finite check; true when the frame came back non-finite (it is then
  // put back from `raw`, and the stages are to start afresh).
  Result<bool> settle(uint64_t k, std::span<float> capture, std::span<const float> raw);
  StageFactory factory_;
  uint32_t rate_ = 0;
  size_t frame_ = 0;
  std::unique_ptr<EchoCanceller> canceller_;
  std::unique_ptr<NoiseSuppressor> suppressor_;  // at 48000 Hz
  std::vector<float> raw_;
  size_t frames_ = 0;
  size_t raw_frames_ = 0;
};

// The live echo-cancellation stage of a recording meeting's microphone: 48 kHz mono, 10 ms
// frames. The system audio is fed as the far end, kept within 15 frames of the microphone so
// that the canceller's delay tracking can follow; each whole microphone frame is cancelled and
// then noise-suppressed. Three states: on, bypassed (no acoustic path from the output to the
// microphone: the microphone passes unchanged) and pass-through (no canceller was built).
// Owned by the live thread; not copyable.
class LiveAec {
 public:
  static constexpr uint32_t kSampleRate = 48000;
  static constexpr size_t kFrameSamples = 480;
  // More render frames than this ahead of the microphone are cut back to kRenderLeadTarget.
  static constexpr uint64_t kRenderLeadLimit = 15;
  static constexpr uint64_t kRenderLeadTarget = 8;

  // `canceller` null: pass-through (`suppressor` unused). `suppressor` null: none after the
  // canceller.
  LiveAec(std::unique_ptr<EchoCanceller> canceller, std::unique_ptr<NoiseSuppressor> suppressor,
          bool bypass);
  LiveAec(LiveAec&&) noexcept = default;
  LiveAec& operator=(LiveAec&&) noexcept = default;

  // The canceller for 48 kHz with its noise suppression in the same pass (no separate
  // suppressor), through assemble.
  static LiveAec build(bool bypass);
  // The stage over two stages that may have failed to build (a null suppressor is none):
  // pass-through, with the warning "AEC3 live pipeline failed to build at 48000 Hz; mic passes
  // through", when either failed.
  static LiveAec assemble(Result<std::unique_ptr<EchoCanceller>> canceller,
                          Result<std::unique_ptr<NoiseSuppressor>> suppressor, bool bypass);

  // A block of system audio (48 kHz) as the far end; nothing unless on. Stale frames beyond
  // the lead limit are dropped from the front (logged), then every whole frame is fed.
  void push_render(std::span<const float> samples);
  // The microphone block's processed samples: a copy when bypassed or pass-through; else the
  // whole frames buffered so far, each cancelled (the frame as it was when the canceller fails
  // or gives nothing) and suppressed. A partial frame stays buffered.
  std::vector<float> process_capture(std::span<const float> samples);
  // The buffered partial microphone frame padded with zeros and processed; none buffered:
  // nothing.
  std::vector<float> flush_capture();
  // Switches between on and bypassed; either way both buffers empty and both counters go to
  // 0. The canceller's own state is kept.
  void set_bypass(bool bypass);

  bool has_canceller() const { return canceller_ != nullptr; }
  bool bypassed() const { return bypass_; }
  size_t render_buffered() const { return render_.size(); }
  size_t capture_buffered() const { return capture_.size(); }
  uint64_t render_frames_fed() const { return render_fed_; }
  uint64_t capture_frames_processed() const { return capture_done_; }
  uint64_t dropped_render_frames() const { return dropped_total_; }

 private:
  bool on() const { return canceller_ && !bypass_; }
  void process_frame(std::span<float> frame);

  std::unique_ptr<EchoCanceller> canceller_;
  std::unique_ptr<NoiseSuppressor> suppressor_;
  bool bypass_ = false;
  std::vector<float> render_;   // system samples not yet fed
  std::vector<float> capture_;  // microphone samples not yet processed
  uint64_t render_fed_ = 0;
  uint64_t capture_done_ = 0;
  uint64_t dropped_total_ = 0;
};

}  // namespace vellumio::audio
