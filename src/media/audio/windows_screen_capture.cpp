#include "audio/windows_screen_capture.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "util/channel.h"
#include "util/log.h"
#include "util/result_thread.h"

namespace vellumio::audio {
namespace {

const log::Target kLog{"vellumio_app_lib::audio::windows_screen_capture"};

// Pixels of one frame of the encoded size (width × height × 4, rows packed). Left
// uninitialised when made: every byte is written before the frame is queued.
using FrameBuffer = std::unique_ptr<uint8_t[]>;

// One frame, owned by the queue until the encoder has read it; without pixels, the end of the
// stream.
struct FrameQueueEntry {
  FrameBuffer pixels;
  int64_t timestamp = 0;  // 100 ns since the first frame
};

// The transcode thread's body: starts the encoder, then encodes queued frames in order until
// the end marker (or until the queue's producer is gone), then completes the file. After an
// encoding failure the rest of the queue is drained unread and the file is still completed;
// the first failure is the result.
Status run_transcode(std::unique_ptr<platform::VideoEncoder> encoder,
                     Receiver<FrameQueueEntry> queue, Sender<FrameBuffer> recycle,
                     std::shared_ptr<std::atomic<bool>> start_failed, uint32_t width,
                     uint32_t height) {
  if (auto s = encoder->start(); !s) {
    start_failed->store(true);
    return s;
  }
  std::optional<Error> failure;
  while (auto entry = queue.recv()) {
    if (!entry->pixels) break;
    FrameQueueEntry& f = *entry;
    if (!failure) {
      const size_t bytes = size_t(width) * height * 4;
      const platform::BgraFrameView view{
          {f.pixels.get(), bytes}, width, height, size_t(width) * 4, f.timestamp};
      if (auto s = encoder->encode(view); !s) failure = std::move(s.error());
    }
    recycle.try_send(std::move(f.pixels));
  }
  auto finished = encoder->finish();
  if (failure) return std::unexpected(std::move(*failure));
  return finished;
}

}  // namespace

std::optional<std::string> ScreenCaptureStatus::first_error() const {
  std::lock_guard l(error_mutex_);
  return first_error_;
}

bool ScreenCaptureStatus::keep_first_error(std::string message) {
  std::lock_guard l(error_mutex_);
  if (first_error_) return false;
  first_error_ = std::move(message);
  return true;
}

void record_capture_error(ScreenCaptureStatus& status, std::string_view message) {
  log::error(kLog, "[windows-screen-capture] {}", message);
  status.keep_first_error(std::string(message));
}

uint32_t even_video_dimension(uint32_t pixels) { return pixels < 3 ? 2 : pixels & ~1u; }

uint32_t screen_video_bit_rate(uint32_t width, uint32_t height, float scale, uint32_t frame_rate,
                               platform::VideoCodec codec) {
  const double s = double(std::clamp(scale, 0.1f, 1.0f));
  const double k = codec == platform::VideoCodec::Hevc ? 0.4 : 0.6;
  const double bits = double(width) * double(height) * s * s * double(frame_rate) * k;
  return uint32_t(std::clamp(bits, double(kMinVideoBitRate), double(kMaxVideoBitRate)));
}

// The encoder side of a recording: its size, the queue, the transcode thread and the buffers
// coming back from it.
struct ScreenRecorder::Encoding {
  uint32_t width = 0;
  uint32_t height = 0;
  int64_t first_capture_time = 0;
  bool first_frame_taken = false;
  Sender<FrameQueueEntry> queue;
  Receiver<FrameBuffer> recycled;
  ResultThread<Status> transcode;  // not joinable once its outcome was taken
  std::shared_ptr<std::atomic<bool>> start_failed;

  // A buffer of the encoded size, reused when the encoder has handed one back.
  FrameBuffer take_buffer() {
    if (auto b = recycled.try_recv()) return std::move(*b);
    return std::make_unique_for_overwrite<uint8_t[]>(size_t(width) * height * 4);
  }

  // Waits for the transcode thread and takes its outcome ("ended abnormally" when it threw).
  Status join_transcode() {
    std::optional<Status> r = transcode.join();
    if (!r) return fail("the transcode thread ended abnormally");
    return std::move(*r);
  }
};

ScreenRecorder::ScreenRecorder(ScreenRecorderParams params) : params_(std::move(params)) {
  if (!params_.encoder_factory) params_.encoder_factory = platform::default_video_encoder_factory();
  if (!params_.status) params_.status = std::make_shared<ScreenCaptureStatus>();
}

ScreenRecorder::~ScreenRecorder() {
  std::lock_guard l(mutex_);
  finalize_locked(/*keep_errors=*/false);
}

ScreenRecorder::State ScreenRecorder::state() const {
  std::lock_guard l(mutex_);
  return state_;
}

uint64_t ScreenRecorder::canvas_frames() const { return canvas_frames_.load(); }

void ScreenRecorder::request_stop(platform::CaptureControl& control) {
  control.halt();
  control.quit();
}

bool ScreenRecorder::create_encoder_locked(const platform::ScreenFrame& frame) {
  ScreenCaptureStatus& status = *params_.status;
  const uint32_t width = even_video_dimension(frame.width);
  const uint32_t height = even_video_dimension(frame.height);
  const uint32_t bit_rate =
      screen_video_bit_rate(width, height, params_.scale, params_.frame_rate, params_.codec);
  const platform::VideoEncoderParams encoder_params{params_.output_path, width,    height,
                                                    params_.frame_rate,  bit_rate, params_.codec};
  auto encoder = params_.encoder_factory(encoder_params);
  if (!encoder) {
    record_capture_error(
        status, fmt::format("Failed to create the video encoder: {}", encoder.error().message()));
    return false;
  }

  auto e = std::make_unique<Encoding>();
  e->width = width;
  e->height = height;
  e->start_failed = std::make_shared<std::atomic<bool>>(false);
  auto [queue_tx, queue_rx] = unbounded_channel<FrameQueueEntry>();
  auto [recycle_tx, recycle_rx] = unbounded_channel<FrameBuffer>();
  auto thread = ResultThread<Status>::spawn(
      std::string(kScreenTranscodeThreadName),
      [encoder = std::move(*encoder), rx = std::move(queue_rx), recycle = std::move(recycle_tx),
       flag = e->start_failed, width, height]() mutable {
        return run_transcode(std::move(encoder), std::move(rx), std::move(recycle), std::move(flag),
                             width, height);
      });
  if (!thread) {
    record_capture_error(
        status, fmt::format("Failed to create the video encoder: {}", thread.error().message()));
    return false;
  }
  e->queue = std::move(queue_tx);
  e->recycled = std::move(recycle_rx);
  e->transcode = std::move(*thread);
  encoding_ = std::move(e);

  status.video_width.store(width);
  status.video_height.store(height);
  log::info(kLog,
            "[windows-screen-capture] encoding {}x{} @{}fps {} {}kbps (scale {:.2f} applied to "
            "bitrate, not geometry) -> {}",
            width, height, params_.frame_rate, platform::video_codec_label(params_.codec),
            bit_rate / 1000, params_.scale, params_.output_path.string());
  return true;
}

void ScreenRecorder::handle_frame(const platform::ScreenFrame& frame,
                                  platform::CaptureControl& control) {
  std::lock_guard l(mutex_);
  ScreenCaptureStatus& status = *params_.status;
  if (status.stop_requested.load()) {
    finalize_locked(/*keep_errors=*/true);
    request_stop(control);
    return;
  }
  if (state_ == State::Finished) {
    request_stop(control);
    return;
  }
  if (state_ == State::Pending) {
    if (!create_encoder_locked(frame)) {
      state_ = State::Finished;
      request_stop(control);
      return;
    }
    state_ = State::Encoding;
  }

  Encoding& e = *encoding_;
  int64_t timestamp = 0;
  if (!e.first_frame_taken) {
    e.first_capture_time = frame.capture_time;
    e.first_frame_taken = true;
  } else {
    timestamp = frame.capture_time - e.first_capture_time;
  }

  // Every queued frame has its own buffer of the encoded size, so the capture's buffer can be
  // reused at once and nothing queued is overwritten before the encoder reads it.
  FrameBuffer pixels = e.take_buffer();
  const size_t row_bytes = size_t(e.width) * 4;
  if (frame.width == e.width && frame.height == e.height) {
    for (uint32_t y = 0; y < e.height; ++y) {
      std::memcpy(pixels.get() + y * row_bytes, frame.pixels.data() + y * frame.stride, row_bytes);
    }
  } else {
    // The canvas: opaque black, the frame's top-left region copied on, nothing scaled.
    const size_t bytes = row_bytes * e.height;
    for (size_t i = 0; i < bytes; i += 4) {
      pixels[i] = 0;
      pixels[i + 1] = 0;
      pixels[i + 2] = 0;
      pixels[i + 3] = 255;
    }
    const uint32_t w = std::min(frame.width, e.width);
    const uint32_t h = std::min(frame.height, e.height);
    for (uint32_t y = 0; y < h; ++y) {
      std::memcpy(pixels.get() + y * row_bytes, frame.pixels.data() + y * frame.stride,
                  size_t(w) * 4);
    }
    canvas_frames_.fetch_add(1);
  }

  std::optional<std::string> failure;
  if (!e.queue.send(FrameQueueEntry{std::move(pixels), timestamp})) {
    failure = "the frame queue is closed";
  }
  if (e.start_failed->load() && e.transcode.joinable()) {
    Status s = e.join_transcode();
    failure = s ? std::string("the transcode thread ended") : s.error().message();
  }
  if (failure) {
    record_capture_error(status, fmt::format("Failed to encode a frame: {}", *failure));
    finalize_locked(/*keep_errors=*/true);
    request_stop(control);
    return;
  }
  status.first_frame_at.try_set(std::chrono::steady_clock::now());
  status.frames_encoded.fetch_add(1);
}

void ScreenRecorder::handle_item_closed(platform::CaptureControl& control) {
  control.halt();
  {
    std::lock_guard l(mutex_);
    log::info(kLog, "[windows-screen-capture] capture item closed; finalizing");
    finalize_locked(/*keep_errors=*/true);
  }
  control.quit();
}

void ScreenRecorder::finalize_video() {
  std::lock_guard l(mutex_);
  finalize_locked(/*keep_errors=*/true);
}

void ScreenRecorder::finalize_locked(bool keep_errors) {
  const State was = std::exchange(state_, State::Finished);
  std::unique_ptr<Encoding> e = std::move(encoding_);
  if (was != State::Encoding || !e) return;
  e->queue.send(FrameQueueEntry{});
  // The producer goes too, so the thread also ends if the marker could not be queued.
  e->queue = Sender<FrameQueueEntry>();
  if (!e->transcode.joinable()) return;  // its outcome was already taken and reported
  Status s = e->join_transcode();
  if (s) return;
  const std::string text =
      fmt::format("Failed to finalize the video file: {}", s.error().message());
  if (keep_errors) {
    record_capture_error(*params_.status, text);
  } else {
    log::warn(kLog, "[windows-screen-capture] recorder released while encoding: {}", text);
  }
}

// ---- Start and stop ---------------------------------------------------------------------------

namespace {

// The recorder as the capture thread's frame handler. When the thread ends and lets go of it,
// the video is finalised with its errors kept, so that the stop, which reads the status after
// the join, reports a file that could not be completed.
class RecorderHandler final : public platform::ScreenFrameHandler {
 public:
  explicit RecorderHandler(ScreenRecorderParams params) : recorder_(std::move(params)) {}
  ~RecorderHandler() override { recorder_.finalize_video(); }
  void on_frame(const platform::ScreenFrame& frame, platform::CaptureControl& control) override {
    recorder_.handle_frame(frame, control);
  }
  void on_item_closed(platform::CaptureControl& control) override {
    recorder_.handle_item_closed(control);
  }

 private:
  ScreenRecorder recorder_;
};

// What the user reads when the screen cannot be captured here, and what to do about it.
std::string unsupported_text(std::string_view reason) {
  return fmt::format(
      "Recording video needs the screen, but {}. Record audio only, or start Vellumio in a "
      "desktop session with an X11 display to capture video.",
      reason);
}

}  // namespace

VideoPreset video_preset(settings::VideoQuality quality) {
  switch (quality) {
    case settings::VideoQuality::kHigh:
      return {"High", 0.75f, 20, platform::VideoCodec::Hevc};
    case settings::VideoQuality::kMedium:
      return {"Medium", 0.5f, 12, platform::VideoCodec::Hevc};
    default:
      return {"Low", 0.4f, 8, platform::VideoCodec::Hevc};
  }
}

std::string CaptureSource::log_form() const {
  switch (kind) {
    case Kind::Window:
      return fmt::format("Window({})", name);
    case Kind::Display:
      return fmt::format("Display({})", number);
    case Kind::Application:
      return fmt::format("Application({})", name);
    case Kind::Unknown:
      break;
  }
  return "Unknown";
}

// The stop's steps, shared by stop_windows_screen_capture and the handle's destructor.
struct ScreenCaptureStop {
  // Sets the stop request, halts the capture, asks its thread to quit and waits for it.
  static Status end_capture(WindowsScreenCapture& c) {
    if (!c.session_) return {};
    c.status_->stop_requested.store(true);
    c.session_->halt();
    c.session_->quit();
    Status joined = c.session_->join();
    c.session_.reset();
    return joined;
  }
};

WindowsScreenCapture::WindowsScreenCapture(std::filesystem::path output_path, Instant started_at,
                                           std::shared_ptr<ScreenCaptureStatus> status,
                                           std::unique_ptr<platform::ScreenCaptureSession> session,
                                           uint32_t frame_rate, platform::VideoCodec codec,
                                           CaptureSource source)
    : output_path_(std::move(output_path)),
      started_at_(started_at),
      status_(std::move(status)),
      session_(std::move(session)),
      frame_rate_(frame_rate),
      codec_(codec),
      source_(std::move(source)) {}

WindowsScreenCapture::WindowsScreenCapture(WindowsScreenCapture&&) noexcept = default;

WindowsScreenCapture& WindowsScreenCapture::operator=(WindowsScreenCapture&& o) noexcept {
  if (this != &o) {
    (void)ScreenCaptureStop::end_capture(*this);
    output_path_ = std::move(o.output_path_);
    started_at_ = o.started_at_;
    status_ = std::move(o.status_);
    session_ = std::move(o.session_);
    frame_rate_ = o.frame_rate_;
    codec_ = o.codec_;
    source_ = std::move(o.source_);
  }
  return *this;
}

WindowsScreenCapture::~WindowsScreenCapture() {
  // A handle dropped while recording (a refused start, a request that could not be sent) must
  // not leave the capture running until the process ends.
  if (Status s = ScreenCaptureStop::end_capture(*this); !s) {
    log::warn(kLog, "[windows-screen-capture] released capture ended with an error: {}",
              s.error().message());
  }
}

bool graphics_capture_supported(platform::ScreenCaptureBackend& backend) {
  auto r = backend.supported();
  if (!r) {
    log::debug(kLog, "Could not probe Graphics Capture support ({}); assuming supported",
               r.error().message());
    return true;
  }
  return *r;
}

Result<ScreenCaptureOutcome> start_windows_screen_capture(ScreenCaptureStartArgs args) {
  const VideoPreset preset = video_preset(args.quality);
  log::info(kLog, "Meeting video quality: {} (scale={}, fps={}, codec={})", preset.name,
            preset.scale, preset.frame_rate, platform::video_codec_label(preset.codec));

  ScreenCaptureOutcome outcome;
  outcome.deferred_system_audio =
      DeferredSystemAudio{std::move(args.system_audio_path), std::move(args.sink)};
  if (!args.video_requested) {
    log::info(kLog,
              "[{}] phase=catap_deferred session_id={} mode=audio_only (tap created after mic "
              "open)",
              args.tag, args.session_id);
    return outcome;
  }

  if (!args.backend) args.backend = platform::make_x11_screen_capture();
  if (!graphics_capture_supported(*args.backend)) {
    const std::string reason = args.backend->unsupported_reason();
    log::error(kLog, "[{}] phase=video_unsupported session_id={} err={}", args.tag, args.session_id,
               reason);
    return fail(Error(unsupported_text(reason)));
  }
  log::info(kLog, "[{}] phase=picker_show session_id={} mode=audio_video", args.tag,
            args.session_id);
  if (args.segmented_video_recording) {
    log::warn(kLog,
              "[windows-screen-capture] segmented/fMP4 recording is not implemented on Windows; "
              "falling back to a single continuous file");
  }

  auto started = [&]() -> Result<WindowsScreenCapture> {
    auto display = args.backend->primary_display();
    if (!display) return fail("No primary display found: {}", display.error().message());
    auto status = std::make_shared<ScreenCaptureStatus>();
    auto handler = std::make_shared<RecorderHandler>(
        ScreenRecorderParams{args.video_path, preset.scale, preset.frame_rate, preset.codec, status,
                             args.encoder_factory});
    auto session = args.backend->start(*display, preset.frame_rate, std::move(handler));
    if (!session) return fail("Failed to start screen capture: {}", session.error().message());
    log::info(kLog,
              "[windows-screen-capture] started on {}; geometry is taken from the first frame",
              display->label.empty() ? std::string("Display") : display->label);
    return WindowsScreenCapture(args.video_path, std::chrono::steady_clock::now(),
                                std::move(status), std::move(*session), preset.frame_rate,
                                preset.codec, CaptureSource{CaptureSource::Kind::Display, {}, 0});
  }();
  if (!started) {
    log::error(kLog, "[{}] phase=picker_show FAILED session_id={} err={}", args.tag,
               args.session_id, started.error().message());
    return std::unexpected(std::move(started.error()));
  }
  log::info(kLog, "[{}] phase=picker_resolved session_id={} source={}", args.tag, args.session_id,
            started->source().log_form());
  outcome.screen_capture.emplace(std::move(*started));
  outcome.video_path = std::move(args.video_file_name);
  return outcome;
}

Result<ScreenVideoSummary> stop_windows_screen_capture(WindowsScreenCapture capture) {
  if (Status s = ScreenCaptureStop::end_capture(capture); !s) {
    return fail("Failed to stop screen capture cleanly: {}", s.error().message());
  }
  const ScreenCaptureStatus& status = *capture.status();
  if (auto e = status.first_error()) return fail("{}", *e);
  const uint64_t frames = status.frames_encoded.load();
  if (frames == 0) {
    return fail(
        "Screen capture produced no frames — the display may have been disconnected or the "
        "session blocked.");
  }
  auto from = capture.started_at();
  if (auto first = status.first_frame_at.get(); first && *first < from) from = *first;
  const double duration =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(capture.output_path(), ec);
  ScreenVideoSummary summary;
  if (!ec) summary.file_size = uint64_t(size);
  summary.output_path = capture.output_path();
  summary.codec = std::string(platform::video_codec_name(capture.codec()));
  summary.frame_rate = double(capture.frame_rate());
  summary.duration_secs = duration;
  summary.width = status.video_width.load();
  summary.height = status.video_height.load();
  log::info(kLog, "[windows-screen-capture] stopped: {} frames, {:.1f}s, {} bytes", frames,
            duration, summary.file_size ? int64_t(*summary.file_size) : int64_t(-1));
  return summary;
}

}  // namespace vellumio::audio
