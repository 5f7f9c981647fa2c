// Shared microphone capture for meeting recordings: one input stream, owned by the worker
// thread "mic-stream", feeds the microphone stem (mic_stem_writer), a level value and an
// optional tap for live transcription.
//
// Threads: the starter blocks in start_shared_mic_capture; the worker is the only thread that
// creates, starts and drops streams; the audio host's threads run the data handlers, which
// never wait; the stem writer has its own thread. No lock is taken on the audio path.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio/mic_stem_writer.h"
#include "platform/audio_host/audio_host.h"
#include "util/channel.h"
#include "util/error.h"
#include "util/oneshot.h"
#include "util/result_thread.h"

namespace vellumio::audio {

// How long the start waits for the stream to open.
inline constexpr std::chrono::milliseconds kMicStreamOpenTimeout{15'000};
// How long a stop waits for the worker's acknowledgement.
inline constexpr std::chrono::milliseconds kMicStopAckTimeout{5'000};
// A buffer latency above this is not trusted for back-dating the start stamp.
inline constexpr std::chrono::nanoseconds kMaxStartStampLatency{10'000'000'000};
inline constexpr std::string_view kMicStreamThreadName = "mic-stream";
inline constexpr std::string_view kMicStemWriterThreadName = "mic-stem-writer";

// Requests to the worker, served one at a time in arrival order.
namespace mic_stream {
// Reopen the stream on the current system default input device; the reply says how it went.
struct SwitchToDefaultDevice {
  OneShot<Status>::Sender reply;
};
// Drop the stream, acknowledge, end the worker.
struct Stop {
  OneShot<std::monostate>::Sender ack;
};
}  // namespace mic_stream
using MicStreamCommand = std::variant<mic_stream::SwitchToDefaultDevice, mic_stream::Stop>;

// The formats with a data handler: F32, I16, I32, I8, U8.
bool mic_format_supported(platform::SampleFormat format);

// One interleaved buffer as mono f32: F32 as is, I16 / 32768, I32 / 2147483648, I8 / 128,
// U8 (x - 128) / 128; with several channels each whole frame becomes the mean of its samples
// and a trailing partial frame is dropped. REQUIRES: mic_format_supported(format).
std::vector<float> mic_buffer_to_mono(std::span<const uint8_t> bytes, uint16_t channels,
                                      platform::SampleFormat format);

// The data handler of one stream (runs on the host's capture thread, never waits): sets the
// start stamp from the first buffer, converts and mixes down, applies the mute, stores the
// level (RMS x 25) and queues the chunk for the writer.
class MicDataHandler {
 public:
  MicDataHandler(Sender<MicChunk> samples, std::shared_ptr<MicCaptureCells> cells,
                 platform::StreamConfig config, uint32_t stream);
  void operator()(const platform::InputBuffer& buffer);

 private:
  Sender<MicChunk> samples_;
  std::shared_ptr<MicCaptureCells> cells_;
  platform::StreamConfig config_;
  uint32_t stream_;
};

// The device to capture: the default input when `name` is absent, else the first input whose
// name is byte-for-byte `name` ("Unknown" standing for a name that cannot be read). Errors:
// "No default microphone device is available", "Failed to enumerate microphone devices: ...",
// "Microphone device '<name>' was not found".
Result<platform::AudioDevice> resolve_input_device(platform::AudioHost& host,
                                                   const std::optional<std::string>& name);

// What the worker reports once its stream runs.
struct MicStreamOpened {
  uint32_t sample_rate = 0;
  std::optional<std::string> device_name;
};

struct MicWorkerArgs {
  std::shared_ptr<platform::AudioHost> host;
  Sender<MicChunk> samples;
  OneShot<Result<MicStreamOpened>>::Sender start_report;
  Receiver<MicStreamCommand> requests;
  std::optional<std::string> device_name;
  std::shared_ptr<MicCaptureCells> cells;
};

// The "mic-stream" thread's body: opens the stream, reports, then serves requests until Stop
// or until every request producer is gone. An open that completes after the starter gave up
// is logged ("mic stream open completed after caller timeout — cleaning up") and undone.
void shared_mic_capture_worker(MicWorkerArgs args);

// The handle of a running capture, owned by whoever started it. Not copyable.
//
// Destroying it without a stop releases it: its producers close and both threads are let go;
// the worker then drops its stream and ends, and the writer finishes the file once its queue
// has closed and been emptied.
struct SharedMicCapture {
  Sender<MicStreamCommand> requests;
  Sender<MicChunk> samples;  // the handle's own producer, released by the stop
  std::filesystem::path output_path;
  Instant started_at;
  ResultThread<Status> writer;
  std::shared_ptr<MicCaptureCells> cells;
  ResultThread<std::monostate> worker;  // not joinable once stopped or let go

  float level() const { return cells->level.load(); }
  uint64_t frames_written() const { return cells->frames_written.load(); }
  std::optional<Instant> start_stamp() const { return cells->start_stamp.get(); }
  void set_muted(bool muted) { cells->muted.store(muted); }
};

// Starts the worker on `device_name` (absent: the default input) and, once the stream runs,
// the stem writer on `output_path`. Blocks up to `open_timeout` for the stream and then until
// the writer is ready. Nothing is written to disk before the stream is open. Errors: the
// worker's and the writer's texts unchanged, and
//   "Failed to spawn microphone stream thread: <system error>"
//   "Microphone stream thread exited before reporting its status"
//   "Microphone open timed out after 15s — the audio system appears busy; try again or
//    restart the app"   (the worker is let go and cleans up by itself)
//   "Failed to spawn microphone stem writer thread: <system error>"
//   "Failed to initialize microphone capture worker: <the ready report was closed>"
// A failure after the worker opened its stream stops the worker first.
Result<SharedMicCapture> start_shared_mic_capture(
    std::shared_ptr<platform::AudioHost> host, const std::filesystem::path& output_path,
    const std::optional<std::string>& device_name, MicTap tap,
    std::chrono::milliseconds open_timeout = kMicStreamOpenTimeout);

// Lets go of a capture without stopping it (see SharedMicCapture).
void release_shared_mic_capture(SharedMicCapture capture);

// What a stopped capture wrote.
struct MicCaptureSummary {
  std::filesystem::path path;
  std::optional<Instant> start_stamp;  // absent when no audio ever arrived
  uint64_t frames = 0;
  double duration_secs = 0.0;  // frames / 48000, or the time since the start when 0 frames
  uint32_t sample_rate = kStemRate;
  uint16_t channels = 1;
};

// Stops the worker (stop_mic_stream_thread, when the handle still holds it), releases the
// handle's producers, asks the writer to finish and waits for it without a time limit. Errors:
// the writer's text unchanged, or "Microphone capture worker panicked while stopping" when the
// writer thread ended without a result.
Result<MicCaptureSummary> stop_shared_mic_capture(
    SharedMicCapture capture, std::chrono::milliseconds ack_timeout = kMicStopAckTimeout);

// Sends Stop with a fresh acknowledgement and waits up to `ack_timeout` for it, then joins the
// worker. Without an acknowledgement (not delivered, timed out, or dropped) it logs a warning
// and lets go of the worker without waiting.
void stop_mic_stream_thread(const Sender<MicStreamCommand>& requests,
                            ResultThread<std::monostate> worker,
                            std::chrono::milliseconds ack_timeout = kMicStopAckTimeout);

}  // namespace vellumio::audio
