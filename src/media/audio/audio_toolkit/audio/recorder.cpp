/*
 * Turns a microphone into a list of kept 16 kHz mono samples, with the work done on a thread of
 * its own. AudioRecorder::open spawns a Worker, which opens the stream, reports the outcome
 * through a one-shot and then loops. The stream's callback converts each buffer to mono and queues
 * it; the loop feeds the chunk to the level meter and the resampler, whose frames pass the
 * detector before they are kept. Start, stop, sink changes and shutdown travel on a second queue,
 * so the recording state is touched by the worker alone; the detector is shared and locked.
 */
#include "audio/audio_toolkit/audio/recorder.h"

#include <cstring>

#include "audio/audio_toolkit/audio/resampler.h"
#include "audio/audio_toolkit/audio/visualizer.h"
#include "util/log.h"
#include "util/text.h"

namespace vellumio::audio {

namespace {

using platform::SampleFormat;

const log::Target kLog{"vellumio_app_lib::audio_toolkit::audio::recorder"};

int format_score(SampleFormat f) {
  switch (f) {
    case SampleFormat::kF32:
      return 4;
    case SampleFormat::kI16:
      return 3;
    case SampleFormat::kI32:
      return 2;
    default:
      return 1;
  }
}

// Must name the same formats as the cases of sample_at, which turns any other format into silence
// instead of an error.
bool recorder_format(SampleFormat f) {
  return f == SampleFormat::kI8 || f == SampleFormat::kU8 || f == SampleFormat::kI16 ||
         f == SampleFormat::kI32 || f == SampleFormat::kF32;
}

// Copies the bytes because a byte buffer promises no alignment for T; the value is read in the
// machine's own byte order.
template <class T>
T read_sample(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Integer formats are divided by the size of their negative limit, so I16 -32768 gives -1.0 and
// 32767 gives just under 1.0. U8 is centred on 128 first, so 128 gives 0.
float sample_at(const uint8_t* p, SampleFormat f) {
  switch (f) {
    case SampleFormat::kI8:
      return static_cast<float>(read_sample<int8_t>(p)) / 128.0f;
    case SampleFormat::kU8:
      return (static_cast<float>(*p) - 128.0f) / 128.0f;
    case SampleFormat::kI16:
      return static_cast<float>(read_sample<int16_t>(p)) / 32768.0f;
    case SampleFormat::kI32:
      return static_cast<float>(static_cast<double>(read_sample<int32_t>(p)) / 2147483648.0);
    case SampleFormat::kF32:
      return read_sample<float>(p);
    default:
      return 0.0f;
  }
}

// The worker's start-up: configuration, stream, start. The stream's data callback owns the
// only sender of the sample queue, so the queue closes when the host drops the callback.
Result<std::unique_ptr<platform::AudioStream>> open_stream(platform::AudioHost& host,
                                                           const platform::AudioDevice& device,
                                                           Sender<std::vector<float>> samples,
                                                           platform::StreamConfig& config) {
  config = VL_TRY(choose_recorder_config(host, device));
  log::info(kLog, "Using device: {}\nSample rate: {}\nChannels: {}\nFormat: {}",
            device.name ? *device.name : std::string("Unknown"), config.sample_rate,
            config.channels, platform::sample_format_label(config.format));
  // Checked before the stream is built, so the callback never runs with a format that sample_at
  // has no case for.
  if (!recorder_format(config.format))
    return fail("Unsupported sample format: {}", platform::sample_format_label(config.format));
  // The callback is not mutable, so the buffer it refills on each call sits behind a pointer.
  auto scratch = std::make_shared<std::vector<float>>();
  auto stream = host.build_input_stream(
      device, config,
      [samples = std::move(samples), scratch, channels = config.channels,
       format = config.format](const platform::InputBuffer& b) {
        recorder_samples_to_mono(b.bytes, channels, format, *scratch);
        if (!samples.send(*scratch)) log::error(kLog, "Failed to send samples");
      },
      [](const std::string& e) { log::error(kLog, "Stream error: {}", e); });
  if (!stream) return fail("Failed to build input stream: {}", stream.error().message());
  if (auto started = (*stream)->start(); !started)
    return fail("Failed to start microphone stream: {}", started.error().message());
  return std::move(*stream);
}

// Everything the thread needs, moved or shared into it. It holds no reference to the
// AudioRecorder, which is what lets open detach a worker that is late.
struct WorkerArgs {
  std::shared_ptr<platform::AudioHost> host;
  platform::AudioDevice device;
  Sender<std::vector<float>> samples_tx;
  Receiver<std::vector<float>> samples;
  Receiver<RecorderCommand> commands;
  OneShot<Status>::Sender report;
  std::shared_ptr<SharedDetector> detector;
  std::shared_ptr<LevelCallback> level;
};

class Worker {
 public:
  explicit Worker(WorkerArgs a) : a_(std::move(a)) {}

  void run() {
    platform::StreamConfig config;
    // The sample sender is moved out, so the worker keeps none itself; otherwise senders_gone
    // could not become true and loop would miss the end of capture. The stream stays a local so
    // that it lives as long as loop runs.
    auto stream = open_stream(*a_.host, a_.device, std::move(a_.samples_tx), config);
    // Built after the stream because the device's rate is known only then. Chunks that arrive
    // meanwhile wait in the queue.
    Result<Resampler> resampler =
        stream ? Resampler::create(config.sample_rate, kRecorderRate, std::chrono::milliseconds(30))
               : fail(stream.error());
    if (!resampler) {
      // Stream and resampler failures both pass through here, so a refused microphone is reported
      // with the same text whichever step met it.
      const std::string text = recorder_failure_text(resampler.error().message());
      log::error(kLog, "{}", text);
      a_.report.send(fail(Error(text)));
      return;
    }
    resampler_.emplace(std::move(*resampler));
    // Takes the device's rate, not 16 kHz, because it is fed the chunks before resampling.
    visualizer_.emplace(config.sample_rate);
    if (!a_.report.send({})) {
      // The opener gave up waiting: nobody owns this capture, so it ends here.
      log::warn(kLog, "Microphone worker started after its opener gave up; closing it");
      return;
    }
    loop();
    // Dropping the stream ends the capture.
  }

 private:
  // Commands are taken after each chunk, and also after a quiet spell without one, so that a
  // device that stops delivering cannot hold a stop or a close forever.
  void loop() {
    for (;;) {
      if (auto chunk = a_.samples.recv_for(kQuietSpell)) {
        // The meter runs whether or not a recording is on.
        if (auto levels = visualizer_->feed(*chunk); levels && a_.level && *a_.level)
          (*a_.level)(*levels);
        // Idle chunks are resampled too, and handle drops their frames. recording_ cannot change
        // during a push, since commands are taken between chunks.
        resampler_->push(*chunk, [&](std::span<const float> f) { handle(f, recording_, true); });
      } else if (a_.samples.senders_gone()) {
        return;  // the host dropped the stream's callback: capture is over
      }
      // Takes all waiting commands in the order sent. A Start therefore applies from the next
      // chunk, not the one just processed.
      while (auto cmd = a_.commands.try_recv())
        if (!take(std::move(*cmd))) return;
    }
  }

  // Bounds how long a command waits when no chunk arrives; it must stay well below the time stop
  // allows for an answer.
  static constexpr std::chrono::milliseconds kQuietSpell{200};

  // False on Shutdown.
  bool take(RecorderCommand cmd) {
    if (std::holds_alternative<recorder::Start>(cmd)) {
      processed_.clear();
      visualizer_->reset();
      recording_ = true;
      // Reset under the lock, so that what the detector gathered from earlier sound does not
      // affect the new recording.
      if (a_.detector) {
        std::lock_guard l(a_.detector->mutex);
        if (a_.detector->detector) a_.detector->detector->reset();
      }
    } else if (auto* stop = std::get_if<recorder::Stop>(&cmd)) {
      // Frames drained at a stop count as recorded whatever recording_ says, and go into the reply
      // only, not to the live sink.
      const auto frame = [&](std::span<const float> f) { handle(f, true, false); };
      while (auto chunk = a_.samples.try_recv()) resampler_->push(*chunk, frame);
      // Runs after the queue is drained, so the zero padding lands behind the last real sample. It
      // also leaves the resampler without a partial frame for the next recording.
      resampler_->finish(frame);
      // The exchange hands over the samples and leaves an empty vector for the next recording.
      stop->reply.send(std::exchange(processed_, {}));
      recording_ = false;
    } else if (auto* sink = std::get_if<recorder::SetLiveSink>(&cmd)) {
      live_ = std::move(sink->sink);
    } else {
      return false;
    }
    return true;
  }

  // The recording is extended first and the result of try_send is ignored, so a live sink that
  // cannot take a run does not cost the recording anything.
  void keep(std::span<const float> run, bool live) {
    processed_.insert(processed_.end(), run.begin(), run.end());
    if (live && live_) (void)live_->try_send(std::vector<float>(run.begin(), run.end()));
  }

  // A frame is kept whole when there is no shared detector, when its inner pointer is null, or
  // when it fails. Otherwise the run the detector returns is kept in place of the frame, and no
  // run means nothing is kept.
  void handle(std::span<const float> frame, bool recording, bool live) {
    if (!recording) return;
    if (!a_.detector) return keep(frame, live);
    std::unique_lock l(a_.detector->mutex);
    if (!a_.detector->detector) {
      l.unlock();
      return keep(frame, live);
    }
    auto verdict = a_.detector->detector->push_frame(frame);
    // The lock covers the detector call only; appending and the live send happen outside it.
    l.unlock();
    if (!verdict) return keep(frame, live);  // a detector failure keeps the frame
    if (verdict->speech) keep(*verdict->speech, live);
  }

  WorkerArgs a_;
  // Empty until run knows the device's rate; loop relies on both optionals being set.
  std::optional<Resampler> resampler_;
  std::optional<AudioVisualizer> visualizer_;
  bool recording_ = false;
  std::vector<float> processed_;
  std::optional<LiveSink> live_;
};

}  // namespace

// With I16 at 8000–48000 Hz and F32 at 44100–48000 Hz, the F32 range does not reach 16 kHz, so I16
// at 16 kHz wins despite its lower score.
Result<platform::StreamConfig> choose_recorder_config(platform::AudioHost& host,
                                                      const platform::AudioDevice& device) {
  auto ranges = host.supported_input_ranges(device);
  if (!ranges) return fail("Failed to fetch preferred config: {}", ranges.error().message());
  // Points into ranges, which must stay alive and unchanged until the return.
  const platform::SupportedRange* best = nullptr;
  for (const auto& r : *ranges) {
    if (r.min_rate > kRecorderRate || r.max_rate < kRecorderRate) continue;
    if (!best || format_score(r.format) > format_score(best->format)) best = &r;
  }
  if (best) return platform::StreamConfig{best->channels, kRecorderRate, best->format};
  // This may be any rate; the worker's resampler then brings it to 16 kHz.
  auto config = host.default_config(device);
  if (!config) return fail("Failed to fetch preferred config: {}", config.error().message());
  return *config;
}

// Ten bytes of stereo I16 are five samples, hence two frames; the fifth sample is dropped.
// Clearing keeps the capacity, so a reused `out` seldom allocates.
void recorder_samples_to_mono(std::span<const uint8_t> bytes, uint16_t channels,
                              platform::SampleFormat format, std::vector<float>& out) {
  out.clear();
  const size_t width = platform::sample_format_bytes(format);
  // Guards both divisions below; `out` is left empty.
  if (channels == 0 || width == 0) return;
  const size_t samples = bytes.size() / width;
  if (channels == 1) {
    out.reserve(samples);
    for (size_t i = 0; i < samples; ++i) out.push_back(sample_at(bytes.data() + i * width, format));
    return;
  }
  const size_t frames = samples / channels;
  out.reserve(frames);
  for (size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (size_t c = 0; c < channels; ++c)
      sum += sample_at(bytes.data() + (f * channels + c) * width, format);
    out.push_back(sum / static_cast<float>(channels));
  }
}

std::string recorder_failure_text(std::string text) {
  // Only the copy used for matching is lowered; a text that does not match is returned with its
  // own case.
  const std::string lower = text::ascii_lower(text);
  for (std::string_view sign : {"access is denied", "permission denied", "0x80070005"})
    if (lower.find(sign) != std::string::npos) return std::string(kMicrophoneAccessDenied);
  return text;
}

// An empty callback is stored as a null pointer, which the worker tests before each use.
AudioRecorder::AudioRecorder(std::shared_ptr<platform::AudioHost> host,
                             std::shared_ptr<SharedDetector> detector, LevelCallback level)
    : host_(std::move(host)),
      detector_(std::move(detector)),
      level_(level ? std::make_shared<LevelCallback>(std::move(level)) : nullptr) {}

AudioRecorder::~AudioRecorder() { close(); }

Status AudioRecorder::open(std::optional<platform::AudioDevice> device,
                           std::chrono::milliseconds wait) {
  // commands_ doubles as the open flag, and is set only after the worker has reported success.
  if (commands_) return {};
  auto [samples_tx, samples_rx] = unbounded_channel<std::vector<float>>();
  auto [commands_tx, commands_rx] = unbounded_channel<RecorderCommand>();
  auto [report_tx, report_rx] = OneShot<Status>::make();
  if (!device) {
    // Written back into `device`, so device() later names the actual default and not "none".
    device = VL_TRY(host_->default_device(platform::DeviceDirection::kInput));
    if (!device) return fail("No input device found");
  }
  WorkerArgs args{host_,
                  *device,
                  std::move(samples_tx),
                  std::move(samples_rx),
                  std::move(commands_rx),
                  std::move(report_tx),
                  detector_,
                  level_};
  auto worker =
      ResultThread<std::monostate>::spawn("dictation-rec", [args = std::move(args)]() mutable {
        Worker(std::move(args)).run();
        return std::monostate{};
      });
  if (!worker) return fail("Failed to spawn microphone worker: {}", worker.error().message());
  auto report = report_rx.wait_for(wait);
  // The outer test asks whether a report came at all, the inner one whether start-up succeeded.
  // The members are set here only, so a failed open leaves the recorder closed.
  if (report && *report) {
    device_ = std::move(device);
    commands_ = std::move(commands_tx);
    worker_ = std::move(*worker);
    return {};
  }
  if (!report && report.error() == OneShotError::timed_out) {
    // Let it go: closing its command queue does not end it, but its stream's queue will once
    // the host gives up; it never touches this object.
    worker->detach();
    // Returning destroys report_rx, so a worker that gets ready later finds its report refused and
    // ends in run.
    return fail("Timed out waiting for the microphone worker to start");
  }
  (void)worker->join();
  if (!report) return fail("Failed to initialize microphone worker: receiving on a closed channel");
  return std::unexpected(report->error());
}

// Returns once the command is queued, without waiting for the worker to act on it.
Status AudioRecorder::start() {
  if (!commands_) return {};
  if (!commands_->send(recorder::Start{})) return fail("Microphone worker has stopped");
  return {};
}

// Blocks until the worker has drained its queue and replied. After a timeout the command is still
// queued, and the worker empties the recording when it reaches it.
Result<std::vector<float>> AudioRecorder::stop(std::chrono::milliseconds wait) {
  if (!commands_) return std::vector<float>{};
  auto [reply, answer] = OneShot<std::vector<float>>::make();
  if (!commands_->send(recorder::Stop{std::move(reply)}))
    return fail("Microphone worker has stopped");
  auto samples = answer.wait_for(wait);
  if (samples) return std::move(*samples);
  if (samples.error() == OneShotError::timed_out)
    return fail("Timed out waiting for the recording");
  return fail("Microphone worker ended without answering");
}

// Shutdown has to be sent before the join, because dropping the command queue alone does not end
// the loop. Commands queued earlier are still carried out first. Does nothing when already closed.
void AudioRecorder::close() {
  if (commands_) {
    (void)commands_->send(recorder::Shutdown{});
    commands_.reset();
  }
  if (worker_.joinable()) (void)worker_.join();
  device_.reset();
}

// Queued in order with the other commands, so a sink set before start is in place for the first
// frame. It belongs to the worker and has to be set again after a reopen.
void AudioRecorder::set_live_sink(std::optional<LiveSink> sink) {
  if (commands_) (void)commands_->send(recorder::SetLiveSink{std::move(sink)});
}

}  // namespace vellumio::audio
