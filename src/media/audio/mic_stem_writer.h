// The microphone stem writer: the thread body that turns a shared microphone capture's mono
// chunks (at the device's rate) into the microphone stem, a 48000 Hz mono 32-bit float WAV in
// the stem layout of wav_format.h, 960 samples (20 ms) at a time.
//
// The cells it shares with the capture's handle, worker and data handlers live here too.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "util/channel.h"
#include "util/error.h"
#include "util/oneshot.h"
#include "util/wav_format.h"

namespace vellumio::audio {

// Stems and everything written beside them run at this rate, mono.
inline constexpr uint32_t kStemRate = 48000;
inline constexpr std::chrono::milliseconds kMicFrameDuration{20};  // 960 samples at 48000 Hz
// How long the writer waits for a chunk before it looks at `finish_requested` again.
inline constexpr std::chrono::milliseconds kMicWriterWait{200};

using Instant = std::chrono::steady_clock::time_point;

// A monotonic instant set once: several threads may try, exactly one value wins, and readers
// see either nothing or that value. Lock-free.
class StartStamp {
 public:
  // True for the call that set it.
  bool try_set(Instant t);
  std::optional<Instant> get() const;

 private:
  static constexpr int64_t kUnset = INT64_MIN;
  std::atomic<int64_t> ticks_{kUnset};
};

// An f32 stored as its bit pattern in a 32-bit atomic: plain stores and loads, no lock.
class LevelCell {
 public:
  void store(float v);
  float load() const;

 private:
  std::atomic<uint32_t> bits_{0};  // 0.0f
};

// What a shared microphone capture's handle, its worker, the data handlers and the stem writer
// share; each holder keeps it alive through its shared pointer. Not copyable.
struct MicCaptureCells {
  std::atomic<uint64_t> frames_written{0};    // 48000 Hz samples in the stem; the writer adds
  LevelCell level;                            // loudness of the latest device buffer
  std::atomic<bool> muted{false};             // the data handlers pass silence while set
  StartStamp start_stamp;                     // first captured audio, back-dated by latency
  std::atomic<bool> finish_requested{false};  // the stop asks the writer to drain and finish
};

// One device buffer, mono, at the rate of the stream that delivered it. `stream` numbers the
// capture's streams in the order the worker opened them (0 the first), so that after a switch
// to a device of another rate the writer knows which chunks belong to the newest stream.
struct MicChunk {
  std::vector<float> samples;
  uint32_t rate = 0;
  uint32_t stream = 0;
  Instant captured{};  // when its first frame was captured; the epoch: not known
};

// A newer stream whose first frame comes later than this after the stem's end finds a gap
// (the device went away before the next one opened) that is written as silence.
inline constexpr std::chrono::milliseconds kMicStreamGapTolerance{250};

// Receives every frame written to the stem, on the writer thread, with the rate 48000. It must
// not block for long: the writer waits for it.
using MicTap = std::function<void(std::span<const float> frame, uint32_t rate)>;

struct MicStemWriterArgs {
  Receiver<MicChunk> samples;
  OneShot<Status>::Sender ready;  // exactly one report, before any sample is taken
  std::filesystem::path output_path;
  uint32_t input_rate = 0;  // the rate the capture reported at start
  std::shared_ptr<MicCaptureCells> cells;
  MicTap tap;  // empty: none
  // Appending stops here (tests lower it; by default nothing stops it, a file past 4 GiB being
  // finished as RF64); the file stays valid and one warning is logged.
  uint64_t max_data_bytes = wav::kMaxStemDataBytes;
};

// The writer thread's body. Creates the folder and the file (replacing one of that name),
// writes the header with both sizes 0, reports ready, then writes each chunk through a
// Resampler to 48000 Hz until `finish_requested` is set (it drains what is queued) or every
// producer is gone and the queue is empty, and finishes the file.
//
// A chunk from a newer stream at another rate finishes the resampler and goes on at the new
// rate, so the stem stays one continuous 48000 Hz timeline across a device switch; chunks of
// an older stream at the old rate that still arrive after it are dropped. The first chunk of a
// newer stream captured more than kMicStreamGapTolerance after the end of what the stem holds
// (counted from the start stamp) is preceded by silence for that time, in whole 20 ms frames
// that the tap does not see: what the next device hears stays at its place in the meeting,
// beside the system audio, instead of moving up by the time no device recorded.
//
// Errors (each is also the ready report when it happens before streaming):
//   "Failed to create microphone capture directory '<folder>': <error>"
//   "Failed to create microphone capture file '<path>': <error>"
//   "Failed to initialize microphone WAV writer: <error>"
//   "Failed to write microphone capture sample: <error>"             (while streaming)
//   "Failed to finalize microphone capture sample buffer: <error>"   (while finishing)
//   "Failed to finalize microphone capture: <error>"                 (sizes or flush)
// After a sample write failure the file keeps what was written, with best-effort sizes.
Status write_mic_capture_wav(MicStemWriterArgs args);

}  // namespace vellumio::audio
