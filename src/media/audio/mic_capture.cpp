/*
 * Captures a microphone on a worker thread and passes mono chunks through a queue to a writer
 * thread. The start function spawns the worker, waits for its report that the stream runs, and
 * only then spawns the writer with the reported sample rate. Each host buffer goes through
 * MicDataHandler, which converts it, updates the shared cells (start stamp, mute, level) and
 * queues it. Later requests reach the worker over a second channel, so a device switch and a stop
 * never overlap. Stopping ends the stream first, then closes the handle's producers and waits for
 * the writer.
 */
#include "audio/mic_capture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "util/log.h"

namespace vellumio::audio {

namespace {

using platform::SampleFormat;

const log::Target kLog{"vellumio_app_lib::audio::mic_capture"};

// What the start log names for a device whose name cannot be read.
constexpr std::string_view kUnnamedDevice = "<unnamed device>";

// Copies the bytes out because a raw byte pointer need not be aligned for T; a direct cast and
// read would be undefined behaviour.
template <class T>
T load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Scales one sample by the size of its format's negative limit. I16 -32768 gives -1.0 and 32767
// just under 1.0; U8 is centred on 128, so 0 gives -1.0, 128 gives 0.0 and 255 about 0.992.
float mic_sample(const uint8_t* p, SampleFormat f) {
  switch (f) {
    case SampleFormat::kF32:
      return load<float>(p);
    case SampleFormat::kI16:
      return float(load<int16_t>(p)) / 32768.0f;
    case SampleFormat::kI32:
      return float(double(load<int32_t>(p)) / 2147483648.0);
    case SampleFormat::kI8:
      return float(int8_t(*p)) / 128.0f;
    case SampleFormat::kU8:
      return (float(*p) - 128.0f) / 128.0f;
    // Not reached through build_mic_stream, which refuses the formats that have no case here.
    default:
      return 0.0f;
  }
}

std::optional<std::string> readable_name(const platform::AudioDevice& d) {
  if (d.name) return *d.name;
  return std::nullopt;
}

// Set by a stream's error callback: the stream delivers nothing more.
using StreamFailed = std::shared_ptr<std::atomic<bool>>;

// An open, running stream and what the worker keeps about it.
struct OpenStream {
  std::unique_ptr<platform::AudioStream> stream;
  std::optional<std::string> name;
  platform::StreamConfig config;
  StreamFailed failed = std::make_shared<std::atomic<bool>>(false);
};

// Builds a stream without starting it; the callers do that. The error callback holds its own share
// of the flag, so it can still set it after this call has returned, and the worker reads it at the
// next switch request.
Result<std::unique_ptr<platform::AudioStream>> build_mic_stream(
    platform::AudioHost& host, const platform::AudioDevice& device,
    const platform::StreamConfig& config, const Sender<MicChunk>& samples,
    const std::shared_ptr<MicCaptureCells>& cells, uint32_t stream, StreamFailed failed) {
  if (!mic_format_supported(config.format))
    return fail("Unsupported microphone sample format for shared capture: {}",
                platform::sample_format_label(config.format));
  auto s =
      host.build_input_stream(device, config, MicDataHandler(samples, cells, config, stream),
                              [failed](const std::string& e) {
                                failed->store(true);
                                log::error(kLog, "Shared microphone capture stream error: {}", e);
                              });
  if (!s) return fail("Failed to build microphone capture stream: {}", s.error().message());
  return std::move(*s);
}

// Opens the stream for the requested device as stream number 0. Each failure returns before
// anything is handed to the caller, so an OpenStream that comes back is already running.
Result<OpenStream> open_first_stream(MicWorkerArgs& a) {
  const auto device = VL_TRY(resolve_input_device(*a.host, a.device_name));
  OpenStream out;
  out.name = readable_name(device);
  const std::string shown = out.name.value_or("default");
  auto config = a.host->default_config(device);
  if (!config)
    return fail("Failed to read microphone input configuration for '{}': {}", shown,
                config.error().message());
  out.config = *config;
  out.stream =
      VL_TRY(build_mic_stream(*a.host, device, out.config, a.samples, a.cells, 0, out.failed));
  if (auto s = out.stream->start(); !s) {
    out.stream.reset();
    return fail("Failed to start microphone capture stream for '{}': {}", shown,
                s.error().message());
  }
  return out;
}

// The worker's switch to the current default input. The old stream keeps running until the
// new one has started. A stream that failed (its device went away) is reopened even on a
// default of the same name: that is the device come back, and the dead stream would record
// nothing for the rest of the meeting.
Status switch_to_default(MicWorkerArgs& a, OpenStream& current, uint32_t& next_stream) {
  // Asks for the default even when the capture began on a named device, so a switch leaves that
  // choice behind.
  const auto device = VL_TRY(resolve_input_device(*a.host, std::nullopt));
  const auto name = readable_name(device);
  // The comparison is between optional names, so two devices whose names cannot be read count as
  // the same one.
  if (name == current.name) {
    if (!current.failed->load()) {
      log::info(kLog, "Default input device unchanged — skipping mic restart");
      return {};
    }
    log::info(kLog, "Default input device {} is back after its stream failed — reopening it",
              name.value_or(std::string(kUnnamedDevice)));
  }
  auto config = a.host->default_config(device);
  if (!config) return fail("Failed to read new default mic config: {}", config.error().message());
  // The new stream gets a flag of its own. A late error from the old stream then marks only the
  // old flag and cannot make the new stream look dead.
  auto failed = std::make_shared<std::atomic<bool>>(false);
  auto stream =
      VL_TRY(build_mic_stream(*a.host, device, *config, a.samples, a.cells, next_stream, failed));
  // Counted before the start, so a stream that was built but failed to start uses up its number
  // and the next attempt gets a different one. A failed build returns earlier and leaves the
  // number free.
  ++next_stream;
  if (auto s = stream->start(); !s) {
    stream.reset();
    return fail("Failed to start new mic stream: {}", s.error().message());
  }
  // Only now the old stream goes; for a moment both delivered into the same queue.
  current.stream = std::move(stream);
  // The name, configuration and flag change together with the stream, since the next switch
  // request compares against them.
  current.name = name;
  current.config = *config;
  current.failed = std::move(failed);
  log::info(kLog, "Mic capture hot-swapped to new default device: {}",
            name.value_or(std::string(kUnnamedDevice)));
  return {};
}

}  // namespace

bool mic_format_supported(SampleFormat f) {
  return f == SampleFormat::kF32 || f == SampleFormat::kI16 || f == SampleFormat::kI32 ||
         f == SampleFormat::kI8 || f == SampleFormat::kU8;
}

// Works on whole samples, then whole frames. With two I16 channels, 10 bytes are 5 samples and 2
// frames; the fifth sample is dropped. Samples of 0.2 and 0.6 in a frame become 0.4.
std::vector<float> mic_buffer_to_mono(std::span<const uint8_t> bytes, uint16_t channels,
                                      SampleFormat format) {
  const size_t width = platform::sample_format_bytes(format);
  const size_t samples = bytes.size() / width;
  const uint8_t* p = bytes.data();
  // A channel count of 0 is treated as mono too, which keeps the division by channels below from
  // dividing by zero.
  if (channels <= 1) {
    std::vector<float> out(samples);
    for (size_t i = 0; i < samples; ++i) out[i] = mic_sample(p + i * width, format);
    return out;
  }
  const size_t frames = samples / channels;
  std::vector<float> out(frames);
  for (size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (size_t c = 0; c < channels; ++c) sum += mic_sample(p + (f * channels + c) * width, format);
    out[f] = sum / float(channels);
  }
  return out;
}

MicDataHandler::MicDataHandler(Sender<MicChunk> samples, std::shared_ptr<MicCaptureCells> cells,
                               platform::StreamConfig config, uint32_t stream)
    : samples_(std::move(samples)), cells_(std::move(cells)), config_(config), stream_(stream) {}

void MicDataHandler::operator()(const platform::InputBuffer& b) {
  if (b.config.format != config_.format) return;  // the host's fault, not an input
  auto& cells = *cells_;
  // The cells outlive a device switch, so a stream opened later finds the stamp set and leaves it
  // alone.
  if (!cells.start_stamp.get()) {
    // A capture time later than the callback time counts as no latency instead of a negative one.
    const auto latency = b.capture > b.callback ? std::chrono::nanoseconds(0)
                                                : std::chrono::nanoseconds(b.callback - b.capture);
    const Instant now = std::chrono::steady_clock::now();
    Instant stamp = now;
    // The stamp moves back by the latency: a buffer captured 20 ms before its callback gives now
    // minus 20 ms. A latency over the limit, or one reaching back past the clock's epoch, leaves
    // the stamp at now.
    if (latency <= kMaxStartStampLatency && now.time_since_epoch() >= latency)
      stamp = now - std::chrono::duration_cast<Instant::duration>(latency);
    // Two handlers can run at once during a switch, so the get above does not settle who is first;
    // only the handler whose try_set succeeds logs.
    if (cells.start_stamp.try_set(stamp))
      log::info(kLog, "Mic start stamp back-dated {:.1f} ms (source: capture timestamp)",
                double(latency.count()) / 1e6);
  }
  std::vector<float> mono = mic_buffer_to_mono(b.bytes, config_.channels, config_.format);
  // Muting replaces the samples but keeps their number, so the writer receives silence of the same
  // length and not a gap.
  if (cells.muted.load(std::memory_order_relaxed)) {
    cells.level.store(0.0f);
    std::fill(mono.begin(), mono.end(), 0.0f);
  } else if (!mono.empty()) {
    // Root mean square times 25: a steady 0.02 gives 0.5. The result is not clamped, so a
    // full-scale signal gives 25. An empty unmuted buffer skips this and leaves the previous level
    // standing.
    double sum = 0.0;
    for (float x : mono) sum += double(x) * x;
    cells.level.store(float(std::sqrt(sum / double(mono.size())) * 25.0));
  }
  if (!samples_.send(MicChunk{std::move(mono), config_.sample_rate, stream_, b.capture}))
    log::debug(kLog, "Shared microphone capture worker is no longer receiving samples");
}

Result<platform::AudioDevice> resolve_input_device(platform::AudioHost& host,
                                                   const std::optional<std::string>& name) {
  if (!name) {
    auto d = host.default_device(platform::DeviceDirection::kInput);
    // A failed query and a host without a default input both end in the same message.
    if (!d || !*d) return fail("No default microphone device is available");
    return **d;
  }
  auto all = host.devices();
  if (!all) return fail("Failed to enumerate microphone devices: {}", all.error().message());
  for (auto& d : *all) {
    if (d.direction != platform::DeviceDirection::kInput) continue;
    // Names need not be unique; the first match in the host's order wins.
    if ((d.name ? *d.name : std::string("Unknown")) == *name) return d;
  }
  return fail("Microphone device '{}' was not found", *name);
}

// GCC 12 reports a moved-from optional<variant> of one-shot senders as maybe uninitialised
// here; it is not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
void shared_mic_capture_worker(MicWorkerArgs a) {
  auto opened = open_first_stream(a);
  if (!opened) {
    // No stream exists at this point, so the worker only reports the error and ends.
    a.start_report.send(std::unexpected(opened.error()));
    return;
  }
  OpenStream current = std::move(*opened);
  // The send fails once the starter has closed its receiving end. Returning then destroys
  // `current` and with it the stream that was just opened.
  if (!a.start_report.send(MicStreamOpened{current.config.sample_rate, current.name})) {
    log::warn(kLog, "mic stream open completed after caller timeout — cleaning up");
    return;
  }
  // The first stream was built as number 0.
  uint32_t next_stream = 1;
  for (;;) {
    auto request = a.requests.recv();
    if (!request) return;  // every request producer is gone; the stream drops with `current`
    if (auto* stop = std::get_if<mic_stream::Stop>(&*request)) {
      // The stream is dropped before the acknowledgement, so whoever receives it knows that the
      // device has been let go.
      current.stream.reset();
      stop->ack.send(std::monostate{});
      return;
    }
    auto& sw = std::get<mic_stream::SwitchToDefaultDevice>(*request);
    // A failed switch is only reported: `current` is untouched, and the worker goes on serving
    // requests with the old stream.
    sw.reply.send(switch_to_default(a, current, next_stream));
  }
}
#pragma GCC diagnostic pop

void stop_mic_stream_thread(const Sender<MicStreamCommand>& requests,
                            ResultThread<std::monostate> worker,
                            std::chrono::milliseconds ack_timeout) {
  auto [ack, acked] = OneShot<std::monostate>::make();
  const bool delivered = requests.send(mic_stream::Stop{std::move(ack)});
  // The wait also fails when the acknowledgement is dropped unsent, as when the worker has already
  // ended. After a received one the join is short, because the worker returns right after sending
  // it.
  if (delivered && acked.wait_for(ack_timeout)) {
    if (worker.joinable()) worker.join();
    return;
  }
  log::warn(kLog,
            "Mic stream thread did not acknowledge shutdown within 5s — abandoning it (likely "
            "wedged in CoreAudio)");
  worker.detach();
}

Result<SharedMicCapture> start_shared_mic_capture(std::shared_ptr<platform::AudioHost> host,
                                                  const std::filesystem::path& output_path,
                                                  const std::optional<std::string>& device_name,
                                                  MicTap tap,
                                                  std::chrono::milliseconds open_timeout) {
  SharedMicCapture c;
  c.output_path = output_path;
  c.cells = std::make_shared<MicCaptureCells>();
  auto [sample_tx, sample_rx] = unbounded_channel<MicChunk>();
  auto [request_tx, request_rx] = unbounded_channel<MicStreamCommand>();
  auto [report_tx, report_rx] = OneShot<Result<MicStreamOpened>>::make();
  // The handle keeps its own producers. The one for requests keeps the worker waiting in recv
  // after this function returns; dropping the last one ends the worker.
  c.samples = sample_tx;
  c.requests = request_tx;

  auto worker = ResultThread<std::monostate>::spawn(
      std::string(kMicStreamThreadName),
      [args = MicWorkerArgs{std::move(host), std::move(sample_tx), std::move(report_tx),
                            std::move(request_rx), device_name, c.cells}]() mutable {
        shared_mic_capture_worker(std::move(args));
        return std::monostate{};
      });
  if (!worker)
    return fail("Failed to spawn microphone stream thread: {}", worker.error().message());

  auto report = report_rx.wait_for(open_timeout);
  // Closed before any return, so that a late report cannot be delivered.
  { auto closed = std::move(report_rx); }
  if (!report) {
    if (report.error() == OneShotError::timed_out) {
      // The worker may still be blocked inside the host's open call, so joining here could block
      // the caller without limit. It is left to notice the closed report by itself.
      worker->detach();
      return fail(
          "Microphone open timed out after 15s — the audio system appears busy; try again or "
          "restart the app");
    }
    // The report was dropped unsent, so the worker is already on its way out and the join does not
    // wait for a device.
    worker->join();
    return fail("Microphone stream thread exited before reporting its status");
  }
  if (!*report) {
    // After reporting an error the worker returns at once, without serving requests, so no Stop is
    // needed.
    worker->join();
    return std::unexpected(report->error());
  }
  const MicStreamOpened opened = **report;

  // A second one-shot tells whether the writer could set itself up; its error is passed on
  // unchanged.
  auto [ready_tx, ready_rx] = OneShot<Status>::make();
  auto writer = ResultThread<Status>::spawn(
      std::string(kMicStemWriterThreadName),
      [args = MicStemWriterArgs{std::move(sample_rx), std::move(ready_tx), output_path,
                                opened.sample_rate, c.cells, std::move(tap)}]() mutable {
        return write_mic_capture_wav(std::move(args));
      });
  if (!writer) {
    // From here on the worker owns a running stream and waits for requests, so each failure path
    // has to stop it explicitly.
    stop_mic_stream_thread(c.requests, std::move(*worker));
    return fail("Failed to spawn microphone stem writer thread: {}", writer.error().message());
  }
  auto ready = ready_rx.wait();
  if (!ready || !*ready) {
    writer->join();
    stop_mic_stream_thread(c.requests, std::move(*worker));
    if (!ready)
      return fail(
          "Failed to initialize microphone capture worker: the writer's ready report was closed "
          "without a message");
    return std::unexpected(ready->error());
  }

  log::info(kLog, "Started shared microphone capture to '{}' using {}", output_path.string(),
            opened.device_name.value_or(std::string(kUnnamedDevice)));
  // The threads move into the handle only after both have reported success; the failure paths
  // above deal with them as locals.
  c.writer = std::move(*writer);
  c.worker = std::move(*worker);
  c.started_at = std::chrono::steady_clock::now();
  return c;
}

Result<MicCaptureSummary> stop_shared_mic_capture(SharedMicCapture capture,
                                                  std::chrono::milliseconds ack_timeout) {
  if (capture.worker.joinable()) {
    stop_mic_stream_thread(capture.requests, std::move(capture.worker), ack_timeout);
  }
  capture.requests = Sender<MicStreamCommand>();
  capture.samples = Sender<MicChunk>();
  // Closing the handle's producers does not have to close the queue: an abandoned worker's stream
  // may still hold one. The flag is set as well, so the writer is told to finish in that case too.
  capture.cells->finish_requested.store(true);
  // The outer optional is empty when the thread ended without a result; the inner status is the
  // writer's own outcome.
  std::optional<Status> written = capture.writer.join();
  if (!written) return fail("Microphone capture worker panicked while stopping");
  if (!*written) return std::unexpected(std::move(written->error()));

  MicCaptureSummary summary;
  summary.path = capture.output_path;
  summary.start_stamp = capture.cells->start_stamp.get();
  summary.frames = capture.cells->frames_written.load();
  if (summary.frames > 0) {
    // Measured at the stem's rate, not the device's: 96000 frames are 2.0 seconds.
    summary.duration_secs = double(summary.frames) / double(kStemRate);
  } else {
    // Without frames there is nothing to count, so the length is the time since the start,
    // including the time spent stopping.
    const auto since = std::chrono::steady_clock::now() - capture.started_at;
    summary.duration_secs = std::max(0.0, std::chrono::duration<double>(since).count());
  }
  log::debug(kLog, "Stopped shared microphone capture '{}' with {} frames", summary.path.string(),
             summary.frames);
  return summary;
}

void release_shared_mic_capture(SharedMicCapture capture) {
  // The producers close and both threads are let go as `capture` is destroyed here.
  (void)capture;
}

}  // namespace vellumio::audio
