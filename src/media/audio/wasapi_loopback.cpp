#include "audio/wasapi_loopback.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>

#include "audio/audio_toolkit/audio/resampler.h"
#include "audio/mic_stem_writer.h"
#include "util/log.h"
#include "util/text.h"
#include "util/wav.h"

namespace vellumio::audio {

namespace {

using platform::SampleFormat;
using Clock = std::chrono::steady_clock;

const log::Target kLog{"vellumio_app_lib::audio::wasapi_loopback"};

// How often the capture thread looks at the stop queue while it waits for audio, so that a
// stop is seen at once rather than after a whole queue wait.
constexpr std::chrono::milliseconds kStopPoll{10};

// How far behind the clock the stem may stay while no buffer arrives: a busy machine can wake
// the device's stream thread this late, and the buffers it then delivers belong before any
// silence written for that time.
constexpr std::chrono::seconds kLateBufferAllowance{2};

struct LoopbackChunk {
  std::vector<float> samples;  // mono, at the device's rate
  Instant captured_at;         // when its first frame was captured, as the host reports it
};

// The text of the first stream error; guarded by `mu`.
struct FirstError {
  std::mutex mu;
  std::optional<std::string> text;
};

template <class T>
T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

std::string label(SampleFormat f) { return text::to_upper_full(platform::sample_format_name(f)); }

// A duration with its unit, as "850µs", "215.3ms" or "2.015s".
std::string duration_text(Clock::duration d) {
  const double ns = double(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
  if (ns < 1e6) return fmt::format("{:.1f}µs", ns / 1e3);
  if (ns < 1e9) return fmt::format("{:.1f}ms", ns / 1e6);
  return fmt::format("{:.3f}s", ns / 1e9);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

uint64_t whole_ms(Clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : uint64_t(ms);
}

// The system stem on the capture thread: frames from the resampler and silence padding, with
// the count of samples written. Not shared.
class SystemStem {
 public:
  SystemStem(wav::WavWriter wav, LoopbackCaptureArgs& a) : wav_(std::move(wav)), a_(a) {}

  uint64_t frames() const { return frames_; }
  wav::WavWriter& wav() { return wav_; }

  // Resampler sink: the whole frame or, on a failure, nothing counted and no tap.
  void write_frame(std::span<const float> frame) {
    if (!fits(frame.size())) return;
    for (float s : frame) {
      if (auto w = wav_.write_f32(s); !w) {
        note_failure(w.error());
        return;
      }
    }
    frames_ += frame.size();
    if (a_.tap) a_.tap(frame);
  }

  // Silence up to `elapsed` since t0, unless the stem is at most the lag tolerance behind.
  void pad_to(Clock::duration elapsed) {
    const double want = seconds(elapsed) * double(kStemRate);
    const uint64_t expected = want <= 0.0 ? 0 : want >= 1.8e19 ? UINT64_MAX : uint64_t(want);
    const uint64_t floor =
        frames_ > UINT64_MAX - kLoopbackLagTolerance ? UINT64_MAX : frames_ + kLoopbackLagTolerance;
    if (expected <= floor) return;
    uint64_t n = expected - frames_;
    const uint64_t room = (a_.max_data_bytes - std::min(a_.max_data_bytes, wav_.data_bytes())) / 4;
    if (n > room) {
      note_limit();
      n = room;
    }
    for (uint64_t i = 0; i < n; ++i) {
      if (auto w = wav_.write_f32(0.0f); !w) {
        note_failure(w.error());
        return;  // frames unchanged
      }
    }
    frames_ += n;
  }

 private:
  bool fits(size_t samples) {
    if (wav_.data_bytes() + samples * 4 <= a_.max_data_bytes) return true;
    note_limit();
    return false;
  }
  void note_limit() {
    if (limit_logged_) return;
    limit_logged_ = true;
    log::warn(kLog,
              "[wasapi-loopback] WAV size limit reached after {} frames; later audio is not "
              "written",
              frames_);
  }
  // A write failure costs audio but not the capture; the first one is worth a warning.
  void note_failure(const Error& e) {
    if (failure_logged_) return;
    failure_logged_ = true;
    log::warn(kLog, "[wasapi-loopback] write failed: {}", e.message());
  }

  wav::WavWriter wav_;
  LoopbackCaptureArgs& a_;
  uint64_t frames_ = 0;
  bool limit_logged_ = false;
  bool failure_logged_ = false;
};

// Start-up steps up to a running stream. Fills `stem`, `stream` and `chunks`.
struct Started {
  std::optional<SystemStem> stem;
  std::optional<Resampler> resampler;
  std::unique_ptr<platform::AudioStream> stream;
  Receiver<LoopbackChunk> chunks;
  // Held while no stream runs after a failed switch, so that the empty queue does not read as
  // a host that released the data handler.
  std::optional<Sender<LoopbackChunk>> idle;
  std::string device_id;  // the output the stream records
  // Set by the stream's error handler: it delivers nothing more.
  std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>>(false);
  Instant setup;  // what the status's audible time counts from
  std::shared_ptr<FirstError> first_error = std::make_shared<FirstError>();
};

std::string device_label(const platform::AudioDevice& device) {
  return device.name ? *device.name : std::string("<unknown>");
}

// Opens and starts a loopback stream on `device`; its buffers arrive on `s.chunks`.
Status open_stream(LoopbackCaptureArgs& a, Started& s, const platform::AudioDevice& device,
                   const platform::StreamConfig& cfg) {
  const std::string name = device_label(device);
  auto [tx, rx] = unbounded_channel<LoopbackChunk>();
  s.chunks = std::move(rx);
  auto on_data = [tx = std::move(tx), status = a.status, cfg,
                  setup = s.setup](const platform::InputBuffer& b) {
    if (b.config.format != cfg.format || cfg.channels == 0) return;
    auto mono = loopback_buffer_to_mono(b.bytes, cfg.channels, cfg.format);
    if (!mono) {
      log::warn(kLog, "[wasapi-loopback] unsupported sample format {}", label(cfg.format));
      return;
    }
    if (mono->empty()) return;
    const Instant now = Clock::now();
    for (float x : *mono) {
      if (std::fabs(x) > kAudibleThreshold) {
        status->last_audible_ms.store(whole_ms(now - setup));
        break;
      }
    }
    // Stamped with the instant the device captured the buffer, not with its arrival: a stream
    // thread that a busy machine wakes late hands over the buffers it owes at once, and their
    // arrival would pad the stem with silence that was never there, moving every later sound
    // of the system side against the microphone.
    const Instant captured = b.capture == Instant() ? now : std::min(b.capture, now);
    tx.send(LoopbackChunk{std::move(*mono), captured});  // dropped when the capture thread is gone
  };
  auto failed = std::make_shared<std::atomic<bool>>(false);
  auto on_error = [first = s.first_error, failed](const std::string& e) {
    failed->store(true);
    log::error(kLog, "[wasapi-loopback] stream error: {}", e);
    std::lock_guard l(first->mu);
    if (!first->text) first->text = e;
  };
  auto stream = a.host->build_loopback_stream(device, cfg, std::move(on_data), std::move(on_error));
  if (!stream)
    return fail("Failed to open loopback stream on '{}': {}", name, stream.error().message());
  if (auto st = (*stream)->start(); !st) {
    stream->reset();
    return fail("Failed to start loopback stream: {}", st.error().message());
  }
  s.stream = std::move(*stream);
  s.device_id = device.id;
  s.failed = std::move(failed);
  return {};
}

Status start_capture(LoopbackCaptureArgs& a, Started& s) {
  auto& host = *a.host;
  auto found = host.default_device(platform::DeviceDirection::kOutput);
  if (!found || !*found) return fail("No default audio output device — nothing to capture");
  const platform::AudioDevice device = **found;
  const std::string name = device_label(device);
  auto config = host.default_config(device);
  if (!config)
    return fail("Failed to read output config for '{}': {}", name, config.error().message());
  const platform::StreamConfig cfg = *config;
  log::info(kLog, "[wasapi-loopback] capturing '{}' at {} Hz, {} ch, {}", name, cfg.sample_rate,
            cfg.channels, label(cfg.format));
  a.status->stream_rate.store(cfg.sample_rate);

  if (const auto folder = a.output_path.parent_path(); !folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail("Failed to create output directory: {}", ec.message());
  }
  auto wav = wav::WavWriter::create(a.output_path);
  if (!wav) return fail("Failed to create {}: {}", a.output_path.string(), wav.error().message());
  if (auto b = wav->begin(wav::stem_spec(kStemRate), wav::WavHeader::kExtensible); !b)
    return fail("Failed to open WAV writer: {}", b.error().message());
  s.stem.emplace(std::move(*wav), a);
  s.resampler.emplace(
      VL_TRY(Resampler::create(cfg.sample_rate, kStemRate, kLoopbackFrameDuration)));

  s.setup = Clock::now();
  return open_stream(a, s, device, cfg);
}

}  // namespace

std::optional<std::vector<float>> loopback_buffer_to_mono(std::span<const uint8_t> bytes,
                                                          uint16_t channels, SampleFormat format) {
  float (*convert)(const uint8_t*) = nullptr;
  switch (format) {
    case SampleFormat::kI16:
      convert = [](const uint8_t* p) { return float(load<int16_t>(p)) / 32767.0f; };
      break;
    case SampleFormat::kI32:
      convert = [](const uint8_t* p) { return float(double(load<int32_t>(p)) / 2147483648.0); };
      break;
    case SampleFormat::kU16:
      convert = [](const uint8_t* p) {
        return float((double(load<uint16_t>(p)) - 32767.5) / 32767.5);
      };
      break;
    case SampleFormat::kF32:
      convert = [](const uint8_t* p) { return load<float>(p); };
      break;
    default:
      return std::nullopt;
  }
  const size_t width = platform::sample_format_bytes(format);
  const size_t ch = channels ? channels : 1;
  const size_t frames = bytes.size() / width / ch;
  std::vector<float> out(frames);
  for (size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (size_t c = 0; c < ch; ++c) sum += convert(bytes.data() + (f * ch + c) * width);
    out[f] = ch == 1 ? sum : sum / float(ch);
  }
  return out;
}

Result<LoopbackCaptureSummary> run_loopback_capture(LoopbackCaptureArgs a) {
  Started s;
  if (auto st = start_capture(a, s); !st) {
    a.ready.send(std::unexpected(st.error()));
    return std::unexpected(st.error());
  }
  const Instant t0 = Clock::now();
  a.ready.send({});

  SystemStem& stem = *s.stem;
  const FrameSink sink = [&](std::span<const float> f) { stem.write_frame(f); };
  bool first = true;
  auto take = [&](LoopbackChunk c) {
    if (first) {
      log::debug(kLog, "[wasapi-loopback] first audio after {}", duration_text(Clock::now() - t0));
      first = false;
    }
    stem.pad_to(c.captured_at - t0);
    s.resampler->push(c.samples, sink);
  };
  // A stop message ends the capture, and so does a stop queue nobody can send on any more.
  auto stop_asked = [&] { return a.stop.try_recv().has_value() || a.stop.senders_gone(); };

  // What the meeting's other side says plays on the default output: when the desktop makes
  // another output the default (headphones plugged in, a headset connected), the capture goes
  // with it. Staying on the old device would record silence for the rest of the meeting; so
  // would staying on a stream that failed when its device went away and has come back.
  auto output_moved = std::make_shared<std::atomic<bool>>(false);
  const auto output_watch =
      a.host->on_default_device_changed([output_moved] { output_moved->store(true); });
  auto follow_default_output = [&] {
    auto found = a.host->default_device(platform::DeviceDirection::kOutput);
    if (!found || !*found || ((*found)->id == s.device_id && !s.failed->load())) return;
    const platform::AudioDevice device = **found;
    const std::string name = device_label(device);
    auto config = a.host->default_config(device);
    if (!config) {
      log::warn(kLog, "[wasapi-loopback] could not follow the new default output '{}': {}", name,
                config.error().message());
      return;
    }
    auto resampler = Resampler::create(config->sample_rate, kStemRate, kLoopbackFrameDuration);
    if (!resampler) {
      log::warn(kLog, "[wasapi-loopback] could not follow the new default output '{}': {}", name,
                resampler.error().message());
      return;
    }
    // The old device's buffers go into the stem before the new one's.
    s.stream.reset();
    while (auto c = s.chunks.try_recv()) take(std::move(*c));
    s.resampler->finish(sink);
    s.resampler.emplace(std::move(*resampler));
    if (auto opened = open_stream(a, s, device, *config); !opened) {
      log::warn(kLog, "[wasapi-loopback] could not follow the new default output '{}': {}", name,
                opened.error().message());
      // Nothing records until the next change; the stem keeps time with silence.
      auto [idle, chunks] = unbounded_channel<LoopbackChunk>();
      s.chunks = std::move(chunks);
      s.idle = std::move(idle);
      s.device_id = device.id;
      return;
    }
    s.idle.reset();
    a.status->stream_rate.store(config->sample_rate);
    log::info(kLog, "[wasapi-loopback] default output changed: capturing '{}' at {} Hz, {} ch, {}",
              name, config->sample_rate, config->channels, label(config->format));
  };

  Instant last_activity = t0;
  while (!stop_asked()) {
    if (output_moved->exchange(false)) follow_default_output();
    if (auto c = s.chunks.recv_for(kStopPoll)) {
      take(std::move(*c));
      last_activity = Clock::now();
      continue;
    }
    if (s.chunks.senders_gone()) break;  // the host released the data handler
    if (const Instant now = Clock::now(); now - last_activity >= kLoopbackQueueWait) {
      // While nothing arrives the stem keeps up with the clock, short of the time a late
      // stream thread may still hand over buffers for: silence written past their capture
      // instants would put them after it, later than they played.
      stem.pad_to(now - t0 - kLateBufferAllowance);
      last_activity = now;
    }
  }

  s.stream.reset();
  while (auto c = s.chunks.try_recv()) take(std::move(*c));
  s.resampler->finish(sink);
  stem.pad_to(Clock::now() - t0);
  if (auto f = stem.wav().finish(); !f)
    return fail("Failed to finalize loopback WAV: {}", f.error().message());
  {
    std::lock_guard l(s.first_error->mu);
    if (s.first_error->text)
      log::warn(kLog, "[wasapi-loopback] finished with a stream error: {}", *s.first_error->text);
  }
  const auto wall = Clock::now() - t0;
  const uint64_t frames = stem.frames();
  log::info(kLog, "[wasapi-loopback] captured {} frames ({:.2f}s) over {:.2f}s wall-clock", frames,
            double(frames) / kStemRate, seconds(wall));

  LoopbackCaptureSummary out;
  out.path = a.output_path;
  out.frames = frames;
  out.duration_secs = double(frames) / kStemRate;
  out.start_stamp = t0;
  const uint64_t elapsed_ms = whole_ms(wall);
  const uint64_t audible = a.status->last_audible_ms.load();
  out.trailing_silence_secs =
      double(audible ? (elapsed_ms > audible ? elapsed_ms - audible : 0) : elapsed_ms) / 1000.0;
  return out;
}

LoopbackCapture::LoopbackCapture(Sender<LoopbackStop> stop, Instant started_at,
                                 std::shared_ptr<LoopbackCaptureStatus> status,
                                 ResultThread<Result<LoopbackCaptureSummary>> thread)
    : stop_(std::move(stop)),
      started_at_(started_at),
      status_(std::move(status)),
      thread_(std::move(thread)) {}

LoopbackCapture& LoopbackCapture::operator=(LoopbackCapture&& o) noexcept {
  if (this != &o) {
    release();
    stop_ = std::move(o.stop_);
    started_at_ = o.started_at_;
    status_ = std::move(o.status_);
    thread_ = std::move(o.thread_);
  }
  return *this;
}

LoopbackCapture::~LoopbackCapture() { release(); }

void LoopbackCapture::release() {
  stop_.reset();
  if (thread_.joinable()) (void)thread_.join();
}

Result<LoopbackCapture> start_loopback_capture(std::shared_ptr<platform::AudioHost> host,
                                               const std::filesystem::path& output_path,
                                               LoopbackTap tap,
                                               std::chrono::milliseconds ready_timeout,
                                               LoopbackRoutine routine) {
  auto [stop_tx, stop_rx] = unbounded_channel<LoopbackStop>();
  auto [ready_tx, ready_rx] = OneShot<Status>::make();
  auto status = std::make_shared<LoopbackCaptureStatus>();
  const Instant started_at = Clock::now();
  auto thread = ResultThread<Result<LoopbackCaptureSummary>>::spawn(
      std::string(kLoopbackThreadName),
      [routine = std::move(routine),
       args = LoopbackCaptureArgs{std::move(host), std::move(ready_tx), std::move(stop_rx),
                                  output_path, status, std::move(tap)}]() mutable {
        return routine(std::move(args));
      });
  if (!thread) {
    return fail("Failed to spawn loopback capture thread: {}", thread.error().message());
  }
  auto report = ready_rx.wait_for(ready_timeout);
  if (!report && report.error() == OneShotError::timed_out) {
    // The stop queue closes as `stop_tx` goes, so the thread ends once it gets going.
    thread->detach();
    return fail("Timed out starting WASAPI loopback capture");
  }
  if (!report) {
    (void)thread->join();
    return fail("Loopback capture thread exited before reporting its status");
  }
  if (!*report) {
    (void)thread->join();
    return std::unexpected(std::move(report->error()));
  }
  return LoopbackCapture(std::move(stop_tx), started_at, std::move(status), std::move(*thread));
}

Result<LoopbackCaptureSummary> stop_loopback_capture(LoopbackCapture capture) {
  capture.stop_.reset();
  if (!capture.thread_.joinable()) return fail("Loopback capture session already stopped");
  std::optional<Result<LoopbackCaptureSummary>> r = capture.thread_.join();
  if (!r) return fail("Loopback capture thread panicked");
  return std::move(*r);
}

void check_output_rate_change(platform::AudioHost& host, LoopbackCaptureStatus& status) {
  const uint64_t stored = status.stream_rate.load();
  if (stored == 0) return;
  auto device = host.default_device(platform::DeviceDirection::kOutput);
  if (!device || !*device) return;
  auto config = host.default_config(**device);
  if (!config || config->sample_rate == stored) return;
  log::warn(kLog,
            "[wasapi-loopback] default output format changed mid-session ({} Hz -> {} Hz); the "
            "capture stream is still on the old device and this session's system audio may be "
            "wrong-rate or silent from here",
            stored, config->sample_rate);
  status.stream_rate.store(config->sample_rate);
}

bool output_device_has_echo_path(platform::AudioHost& host) {
  auto ff = host.output_form_factor();
  if (!ff) {
    log::warn("[wasapi-loopback] could not read endpoint form factor; keeping AEC on");
    return true;
  }
  // Headphones, headsets and handsets keep what plays away from the microphone.
  const bool path = !(*ff && (**ff == "headphone" || **ff == "headset" || **ff == "handset"));
  log::debug("[wasapi-loopback] endpoint form factor {} → acoustic path: {}", ff->value_or("none"),
             path);
  return path;
}

}  // namespace vellumio::audio
