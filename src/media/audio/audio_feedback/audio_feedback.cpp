/*
 * Plays one sound file on an output device and blocks until its last sample has been copied into a
 * device buffer. The device's default configuration is read first, because `fit` converts the
 * decoded sound to that rate and channel count. The stream callback then copies from the finished
 * buffer, while the caller waits on a condition variable for completion, an error or a timeout.
 * That buffer belongs to the caller and is only lent to the callback, so the stream must be closed
 * before it goes.
 */
#include "audio/audio_feedback/audio_feedback.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "audio/audio_decode.h"
#include "util/log.h"
#include "util/wav.h"

namespace vellumio::audio::audio_feedback {
namespace {

namespace fs = std::filesystem;
using platform::AudioDevice;
using platform::DeviceDirection;

struct Sound {
  std::vector<float> samples;  // interleaved
  uint16_t channels = 1;
  uint32_t rate = 16000;
};

Result<Sound> decode(const fs::path& path) {
  // The file's own error first (missing, unreadable).
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_errno_error());
  ::close(fd);
  // Any WAV failure falls through to the media decoder, and the WAV error itself is dropped. A WAV
  // keeps its own rate and channels; the decoder's result is always mono at 16000 Hz.
  if (auto wav = wav::read_wav_f32(path))
    return Sound{std::move(wav->samples), wav->spec.channels, wav->spec.sample_rate};
  auto pcm = audio::decode_audio_to_pcm(path);
  if (!pcm) {
    // Matches the exact message text of `decode_audio_to_pcm`; rewording it there would silently
    // end this translation.
    if (pcm.error().message() == "no audio track found")
      return fail("No track with supported codec");
    return std::unexpected(pcm.error());
  }
  return Sound{std::move(*pcm), 1, 16000};
}

// The sound at the stream's rate and channel count: linear interpolation per channel; a
// channel count that differs goes through the mono mean.
std::vector<float> fit(const Sound& s, const platform::StreamConfig& c, float gain) {
  // A frame is one sample per channel; `s.channels` must be at least 1.
  const size_t in_frames = s.samples.size() / s.channels;
  std::vector<float> mono_or_same;
  const bool same_channels = s.channels == c.channels;
  const size_t ch_in = same_channels ? s.channels : 1;
  if (!same_channels) {
    mono_or_same.resize(in_frames);
    for (size_t i = 0; i < in_frames; ++i) {
      float sum = 0;
      for (size_t k = 0; k < s.channels; ++k) sum += s.samples[i * s.channels + k];
      mono_or_same[i] = sum / float(s.channels);
    }
  }
  const std::vector<float>& src = same_channels ? s.samples : mono_or_same;
  // Input frames per output frame. From 24000 to 48000 Hz the step is 0.5, so 2400 frames become
  // 4800, and output frame 3 lies at 1.5, halfway between input frames 1 and 2.
  const double step = double(s.rate) / double(c.sample_rate);
  const size_t out_frames = in_frames == 0 ? 0 : size_t(double(in_frames) / step);
  std::vector<float> out(out_frames * c.channels);
  for (size_t i = 0; i < out_frames; ++i) {
    const double p = double(i) * step;
    // Both neighbours are clamped to the last frame, so the tail repeats it instead of reading
    // past the end. An empty sound never gets here, where `in_frames - 1` would wrap around.
    const size_t j = std::min(size_t(p), in_frames - 1);
    const size_t j1 = std::min(j + 1, in_frames - 1);
    const float t = float(p - double(j));
    for (size_t k = 0; k < c.channels; ++k) {
      // With matching counts each channel reads its own samples; otherwise every output channel
      // gets the mono mix.
      const size_t from = same_channels ? k : 0;
      const float a = src[j * ch_in + from];
      const float b = src[j1 * ch_in + from];
      out[i * c.channels + k] = (a + (b - a) * t) * gain;
    }
  }
  return out;
}

Result<AudioDevice> choose_device(platform::AudioHost& host, const FeedbackSettings& settings) {
  auto default_output = [&]() -> Result<AudioDevice> {
    auto d = VL_TRY(host.default_device(DeviceDirection::kOutput));
    if (!d) return fail("No default output device");
    return *d;
  };
  const auto& wanted = settings.selected_output_device;
  if (!wanted || *wanted == "Default") {
    log::debug("Using default device");
    return default_output();
  }
  // Devices are matched by name: the first output device with that name wins, and an input device
  // sharing it is passed over.
  for (const auto& d : VL_TRY(host.devices())) {
    if (d.direction != DeviceDirection::kOutput) continue;
    if (!d.name) return std::unexpected(d.name.error());
    if (*d.name == *wanted) return d;
  }
  log::warn("Device '{}' not found, using default device", *wanted);
  return default_output();
}

}  // namespace

Status play_feedback_sound(platform::AudioHost& host, const FeedbackSettings& settings,
                           const fs::path& path) {
  const AudioDevice device = VL_TRY(choose_device(host, settings));
  if (device.direction != DeviceDirection::kOutput) return fail("not an output device");
  const platform::StreamConfig config = VL_TRY(host.default_config(device));
  const Sound sound = VL_TRY(decode(path));
  const std::vector<float> out = fit(sound, config, settings.volume);

  struct Progress {
    std::mutex mu;  // guards all
    std::condition_variable cv;
    size_t at = 0;
    bool done = false;
    std::optional<std::string> error;
  };
  // Shared with both callbacks, so the state lives as long as any of them does.
  auto progress = std::make_shared<Progress>();
  // `out` is captured by reference. It is declared before `stream`, so on early returns too the
  // stream is destroyed first.
  auto stream = VL_TRY(host.build_output_stream(
      device, config,
      [progress, &out](std::span<float> buf) {
        std::lock_guard l(progress->mu);
        // Copies what fits and fills the rest with silence. With 1000 samples and buffers of 480,
        // the calls copy 480, 480 and 40, the third adds 440 zeros and sets `done`, and later
        // calls deliver only silence.
        const size_t n = std::min(buf.size(), out.size() - progress->at);
        std::copy_n(out.begin() + long(progress->at), n, buf.begin());
        std::fill(buf.begin() + long(n), buf.end(), 0.0f);
        progress->at += n;
        if (progress->at == out.size() && !progress->done) {
          progress->done = true;
          progress->cv.notify_all();
        }
      },
      [progress](const std::string& e) {
        std::lock_guard l(progress->mu);
        progress->error = e;
        progress->cv.notify_all();
      }));
  VL_TRY(stream->start());
  {
    // A host that stops calling back must not hold the caller forever.
    const auto length = std::chrono::milliseconds(
        out.size() * 1000 / (size_t(config.sample_rate) * config.channels + 1));
    // Waits for the sound's length plus 10 s. 96000 samples at 48000 Hz stereo count as 999 ms,
    // because the extra 1 in the divisor, which rules out division by zero, rounds it down. The
    // predicate also covers a callback that finished before the wait began.
    std::unique_lock l(progress->mu);
    if (!progress->cv.wait_for(l, length + std::chrono::seconds(10),
                               [&] { return progress->done || progress->error; }))
      return fail("the output device stopped playing");
    // A sound that was played to its end counts as success even if an error was reported as well.
    if (!progress->done) return fail("{}", *progress->error);
  }
  // The lock was released with the block above, so a callback waiting for `mu` can still finish
  // while the stream closes.
  stream.reset();  // closes the stream; its callbacks are released before `out` goes
  return {};
}

void play_feedback_sound_blocking(platform::AudioHost& host, const FeedbackSettings& settings,
                                  const fs::path& path) {
  if (auto r = play_feedback_sound(host, settings, path); !r)
    log::error("Failed to play sound '{}': {}", path.string(), r.error().message());
}

void play_feedback_sound_detached(std::shared_ptr<platform::AudioHost> host,
                                  FeedbackSettings settings, fs::path path) {
  // The thread owns the host reference, settings and path, since the caller's may be gone before
  // playback ends. `host` must not be null.
  std::thread([host = std::move(host), settings = std::move(settings), path = std::move(path)] {
    play_feedback_sound_blocking(*host, settings, path);
  }).detach();
}

}  // namespace vellumio::audio::audio_feedback
