// The one audio-host interface every capture and playback goes through, so that all audio
// code runs and is tested without a sound server.
//
// Implementations:
//   - audio_host/audio_host_pulse.cpp: PulseAudio (also PipeWire through its Pulse server);
//   - audio_host/audio_host_fake.cpp: a file-backed host, chosen by VELLUMIO_AUDIO=fake:<folder>
//     (read once at start) or built in memory by tests. Its folder:
//
//     <folder>/input/NN-<name>.wav    input devices, in NN order; <name> is the device name
//     <folder>/output/NN-<name>.wav   output devices, in NN order
//     <folder>/default-input          optional, one line: the default input's name
//     <folder>/default-output         optional, one line: the default output's name
//                                     (otherwise the first device of each is the default);
//                                     either may be rewritten while the host lives, which
//                                     its default-device subscribers hear within 50 ms
//     <folder>/played/<name>.wav      what was played on output <name>, appended per stream
//                                     (32-bit float, the device's rate and channels)
//     <folder>/host.json              optional, every key optional:
//       "input_volume": 0.3                 initial input level (default 1.0)
//       "volume_read_back": 0.84            what a read answers after any set
//       "no_volume_control": true           the input has no volume control
//       "form_factors": {"<output name>": "headphone"}
//       "fail": {"enumerate" | "config:<name>" | "build:<name>" | "start:<name>": "<text>"}
//       "stream_error_after": {"<name>": <buffers>}   then the error callback, no more data
//       "stream_end_after": {"<name>": <buffers>}     then no more data, silently
//       "unreadable_names": ["<name>"]      the device's name cannot be read
//       "formats": {"<name>": "U16"}        the device's format instead of its WAV's (any of
//                                           the 11 names, any case); samples are re-encoded
//       "stall_ms": {"build:<name>": 300}   building a stream on the device takes that long
//       "loopback_starts_after_ms": {"<output name>": 2000}   its loopback delivers nothing
//                                           for that long before the output's WAV plays
//
//   An input stream delivers its WAV in the WAV's own format (8-bit → U8, 16 → I16,
//   24 → I24, 32-bit integer → I32, float 32/64 → F32/F64), rate and channels, in 10 ms
//   buffers paced in real time, then silence; that format is the device's default and only
//   range. A loopback stream on the default output plays that output's WAV once in real time
//   and then delivers no buffers, as a system loopback does while nothing plays.
//
// Threads: callbacks run on the host's own threads and must not block. Releasing a stream
// (destroying it) stops it and releases its callbacks before the destructor returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace vellumio::platform {

// The 11 sample formats. Samples are little-endian and interleaved; I24 is packed in 3 bytes.
enum class SampleFormat { kI8, kI16, kI24, kI32, kI64, kU8, kU16, kU32, kU64, kF32, kF64 };

size_t sample_format_bytes(SampleFormat f);
std::string_view sample_format_name(SampleFormat f);
// The upper-case form messages show ("F32", "U16").
std::string sample_format_label(SampleFormat f);

enum class DeviceDirection { kInput, kOutput };

struct StreamConfig {
  uint16_t channels = 1;
  uint32_t sample_rate = 48000;
  SampleFormat format = SampleFormat::kF32;
  bool operator==(const StreamConfig&) const = default;
};

// A range of configurations a device accepts for input.
struct SupportedRange {
  uint16_t channels = 1;
  uint32_t min_rate = 0;
  uint32_t max_rate = 0;
  SampleFormat format = SampleFormat::kF32;
  bool operator==(const SupportedRange&) const = default;
};

struct AudioDevice {
  std::string id;  // the host's own key for the device
  // The device's name, or why it cannot be read.
  Result<std::string> name;
  DeviceDirection direction = DeviceDirection::kInput;
};

using Instant = std::chrono::steady_clock::time_point;

// One buffer handed to a data callback: interleaved frames in the stream's format.
struct InputBuffer {
  std::span<const uint8_t> bytes;
  size_t frames = 0;
  StreamConfig config;
  Instant callback;  // when the callback was invoked
  Instant capture;   // when the first frame was captured (earlier by the stream's latency)
};

// The mono mean of an input buffer as 32-bit floats: integers scaled by 1/2^(bits-1)
// (unsigned around their midpoint).
std::vector<float> to_mono_f32(const InputBuffer& buffer);

using DataCallback = std::function<void(const InputBuffer&)>;
using ErrorCallback = std::function<void(const std::string&)>;
// Fills `out` (interleaved 32-bit floats, the stream's channel count) with what to play;
// the host converts to the device's format.
using OutputCallback = std::function<void(std::span<float> out)>;

class AudioStream {
 public:
  virtual ~AudioStream() = default;
  virtual Status start() = 0;
};

// Held for as long as a notification is wanted; destroying it unsubscribes.
class Subscription {
 public:
  virtual ~Subscription() = default;
};

// The input endpoint's volume scalar, 0.0 to 1.0.
class VolumeControl {
 public:
  virtual ~VolumeControl() = default;
  virtual Result<float> get() = 0;
  virtual Status set(float level) = 0;
};

// Where reaching an endpoint failed, so that callers can name the step.
enum class EndpointStep { kEnumerator, kDefaultEndpoint };
struct EndpointFailure {
  EndpointStep step;
  std::string text;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;

  // Inputs and outputs in the host's order. Monitor sources are not inputs.
  virtual Result<std::vector<AudioDevice>> devices() = 0;
  // Nothing when the host has no default device of that direction.
  virtual Result<std::optional<AudioDevice>> default_device(DeviceDirection direction) = 0;
  virtual Result<StreamConfig> default_config(const AudioDevice& device) = 0;
  virtual Result<std::vector<SupportedRange>> supported_input_ranges(const AudioDevice& device) = 0;

  virtual Result<std::unique_ptr<AudioStream>> build_input_stream(const AudioDevice& device,
                                                                  const StreamConfig& config,
                                                                  DataCallback data,
                                                                  ErrorCallback error) = 0;
  // Records what plays on an output device.
  virtual Result<std::unique_ptr<AudioStream>> build_loopback_stream(const AudioDevice& output,
                                                                     const StreamConfig& config,
                                                                     DataCallback data,
                                                                     ErrorCallback error) = 0;
  virtual Result<std::unique_ptr<AudioStream>> build_output_stream(const AudioDevice& device,
                                                                   const StreamConfig& config,
                                                                   OutputCallback data,
                                                                   ErrorCallback error) = 0;

  // Called on a host thread whenever the default input or output may have changed.
  virtual std::unique_ptr<Subscription> on_default_device_changed(std::function<void()> fn) = 0;

  // The default input's volume control; a null pointer when it has none.
  virtual std::expected<std::unique_ptr<VolumeControl>, EndpointFailure> capture_volume() = 0;
  // Mutes or unmutes the default output.
  virtual Status set_output_mute(bool muted) = 0;
  // The default output's form-factor word ("headphone", "speaker", ...), nothing when it has
  // none. Fails when there is no default output or it cannot be queried.
  virtual Result<std::optional<std::string>> output_form_factor() = 0;

  // A fixed lower-case word naming this host ("pulse", "fake"), reported as the capture
  // backend of a recorded microphone track.
  virtual std::string_view backend_name() const = 0;
};

// The PulseAudio host (connects lazily; every call fails with the server's text when no
// server can be reached).
std::unique_ptr<AudioHost> make_pulse_audio_host();
// The file-backed host over `folder` (format above). Fails when host.json cannot be read.
Result<std::unique_ptr<AudioHost>> make_fake_audio_host(const std::filesystem::path& folder);
// What VELLUMIO_AUDIO asks for: "fake:<folder>" or, when unset, PulseAudio. Read once per
// process; later calls get a host of the same choice.
Result<std::unique_ptr<AudioHost>> make_audio_host_from_env();

}  // namespace vellumio::platform
