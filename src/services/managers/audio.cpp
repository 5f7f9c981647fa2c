/*
 * Runs one dictation recording at a time over a microphone stream that is kept open or opened per
 * recording. Starting opens the stream when needed, starts the recorder and then notes the
 * binding; stopping and cancelling clear the binding first, then stop the recorder and, on demand,
 * close the stream. The recorder is built at the first stream opening and reused by later ones.
 * State is split over several mutexes, so nested locking must keep the order given in the header,
 * with host_mutex_ innermost.
 */
#include "managers/audio.h"

#include <fmt/chrono.h>

#include <chrono>
#include <thread>

#include "audio/audio_feedback/audio_feedback.h"
#include "audio/audio_toolkit/audio/device.h"
#include "audio/input_volume.h"
#include "util/log.h"

namespace vellumio::managers {

namespace {

const log::Target kLog{"vellumio_app_lib::managers::audio"};

constexpr size_t kPadBelow = 16000;
constexpr size_t kPaddedLength = 20000;

}  // namespace

// A recording of 8,000 samples gains 12,000 zeros at its end and one of exactly 16,000 is left
// alone. An empty one stays empty, so the caller can still tell that nothing was recorded.
std::vector<float> pad_short_recording(std::vector<float> samples) {
  if (!samples.empty() && samples.size() < kPadBelow) samples.resize(kPaddedLength, 0.0f);
  return samples;
}

AudioRecordingManager::AudioRecordingManager(bool always_on_microphone, AudioManagerDeps deps)
    : deps_(std::move(deps)),
      mode_(always_on_microphone ? MicrophoneMode::kAlwaysOn : MicrophoneMode::kOnDemand) {}

AudioRecordingManager::~AudioRecordingManager() {
  std::lock_guard l(recorder_mutex_);
  // The recorder's worker goes before the host whose stream it holds.
  recorder_.reset();
}

// A failed factory call leaves host_ empty, so the next call tries again.
Result<std::shared_ptr<platform::AudioHost>> AudioRecordingManager::host() {
  std::lock_guard l(host_mutex_);
  if (!host_) {
    if (!deps_.host) return fail("No audio host");
    host_ = std::shared_ptr<platform::AudioHost>(VL_TRY(deps_.host()));
  }
  return host_;
}

// No chosen microphone, a failed listing and a name that is no longer listed all end in nullopt,
// so a missing device is not an error here. With duplicate names the first match wins.
std::optional<platform::AudioDevice> AudioRecordingManager::chosen_device(
    platform::AudioHost& host, const settings::AppSettings& s) {
  if (!s.selected_microphone) return std::nullopt;
  auto devices = audio::list_input_devices(host);
  if (!devices) {
    log::debug(kLog, "Failed to list devices, using default: {}", devices.error().message());
    return std::nullopt;
  }
  for (auto& d : *devices)
    if (d.name == *s.selected_microphone) return std::move(d.device);
  return std::nullopt;  // gone: the default device
}

// Holds the stream_open, output_muted and recorder locks to the end, so two openings cannot
// interleave. A failure on the way leaves stream_open_ false, but a recorder already built is kept
// for the next try.
Status AudioRecordingManager::start_microphone_stream() {
  std::lock_guard open(stream_open_mutex_);
  if (stream_open_) {
    log::debug(kLog, "Microphone stream already active");
    return {};
  }
  const auto began = std::chrono::steady_clock::now();
  std::lock_guard muted(output_muted_mutex_);
  output_muted_ = false;  // a new stream starts unmuted, without unmuting anything

  // Resolved at every opening, even when the recorder already exists, so a model path that cannot
  // be resolved fails later openings too.
  auto model = deps_.vad_model ? deps_.vad_model() : fail("no resource folder");
  if (!model) return fail("Failed to resolve VAD path: {}", model.error().message());

  std::lock_guard rec(recorder_mutex_);
  auto host_ptr = host();
  if (!host_ptr) return fail("Failed to open recorder: {}", host_ptr.error().message());
  if (!recorder_) {
    auto detector = deps_.detector ? deps_.detector(*model) : fail("no detector");
    if (!detector)
      return fail("Failed to create SileroVad: Failed to create VAD: {}",
                  detector.error().message());
    auto shared = std::make_shared<audio::SharedDetector>();
    shared->detector = std::move(*detector);
    recorder_ = std::make_unique<audio::AudioRecorder>(*host_ptr, std::move(shared), deps_.levels);
  }
  // Read at each opening, so a newly chosen microphone takes effect the next time the stream
  // opens.
  const settings::AppSettings s = deps_.settings ? deps_.settings() : settings::AppSettings{};
  auto device = chosen_device(**host_ptr, s);
  if (!recorder_->is_open()) {
    if (auto opened = recorder_->open(std::move(device)); !opened)
      return fail("Failed to open recorder: {}", opened.error().message());
  }
  stream_open_ = true;
  log::info(kLog, "Microphone stream initialized in {}",
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  began));
  return {};
}

void AudioRecordingManager::stop_microphone_stream() {
  std::lock_guard open(stream_open_mutex_);
  if (!stream_open_) return;
  {
    std::lock_guard muted(output_muted_mutex_);
    if (output_muted_) {
      if (auto h = host()) audio::set_system_output_mute(**h, false);
      output_muted_ = false;
    }
    std::lock_guard rec(recorder_mutex_);
    if (recorder_) {
      std::lock_guard recording(recording_mutex_);
      // Normally false already when stop_recording or cancel_recording leads here; true when the
      // stream is closed under a running recording.
      if (recording_) {
        (void)recorder_->stop();
        recording_ = false;
      }
      recorder_->close();
    }
  }
  stream_open_ = false;
  log::debug(kLog, "Microphone stream stopped");
}

// The state lock is held throughout, so a second start waits and then fails with "Already
// recording", and a stop cannot slip in before the binding is set.
Status AudioRecordingManager::try_start_recording(const std::string& binding_id) {
  std::lock_guard state(state_mutex_);
  if (recording_binding_) return fail("Already recording");
  // In always-on mode nothing is opened here: if the stream was never opened there is no recorder,
  // and the start fails below.
  if (mode() == MicrophoneMode::kOnDemand) {
    if (auto opened = start_microphone_stream(); !opened) {
      log::error(kLog, "Failed to open microphone stream: {}", opened.error().message());
      return opened;
    }
  }
  {
    std::lock_guard rec(recorder_mutex_);
    if (!recorder_ || !recorder_->start()) return fail("Recorder not available");
    std::lock_guard recording(recording_mutex_);
    recording_ = true;
  }
  // Set only once the recorder runs, so a failure above leaves the manager idle and the next
  // attempt is not refused.
  recording_binding_ = binding_id;
  log::debug(kLog, "Recording started for binding {}", binding_id);
  return {};
}

std::optional<std::vector<float>> AudioRecordingManager::stop_recording(
    const std::string& binding_id) {
  {
    std::lock_guard state(state_mutex_);
    // Checked and cleared under one lock, so of two stops for the same binding only one goes on to
    // collect the samples.
    if (!recording_binding_ || *recording_binding_ != binding_id) return std::nullopt;
    recording_binding_.reset();
  }
  // Stays empty when the recorder fails. The caller then gets an empty vector, which differs from
  // nullopt: that means this binding had no recording to stop.
  std::vector<float> samples;
  {
    std::lock_guard rec(recorder_mutex_);
    if (recorder_) {
      auto r = recorder_->stop();
      if (r)
        samples = std::move(*r);
      else
        log::error(kLog, "stop() failed: {}", r.error().message());
    } else {
      log::error(kLog, "Recorder not available");
    }
    std::lock_guard recording(recording_mutex_);
    recording_ = false;
  }
  // The mode is read now, not remembered from the start, so a switch made during the recording
  // decides whether the stream closes.
  if (mode() == MicrophoneMode::kOnDemand) stop_microphone_stream();
  return pad_short_recording(std::move(samples));
}

// Unlike stop_recording it takes no binding: whichever recording is active ends, and its samples
// are dropped.
void AudioRecordingManager::cancel_recording() {
  {
    std::lock_guard state(state_mutex_);
    if (!recording_binding_) return;
    recording_binding_.reset();
  }
  {
    std::lock_guard rec(recorder_mutex_);
    if (recorder_) (void)recorder_->stop();
    std::lock_guard recording(recording_mutex_);
    recording_ = false;
  }
  if (mode() == MicrophoneMode::kOnDemand) stop_microphone_stream();
}

bool AudioRecordingManager::is_recording() const {
  std::lock_guard state(state_mutex_);
  return recording_binding_.has_value();
}

std::optional<std::string> AudioRecordingManager::recording_binding() const {
  std::lock_guard l(state_mutex_);
  return recording_binding_;
}

void AudioRecordingManager::apply_mute() {
  const settings::AppSettings s = deps_.settings ? deps_.settings() : settings::AppSettings{};
  std::lock_guard open(stream_open_mutex_);
  std::lock_guard muted(output_muted_mutex_);
  // The stream check matters for start_feedback_delayed: if an on-demand recording has ended
  // during the wait, a late mute would silence the system with no recording left to end it.
  if (!s.mute_while_recording || !stream_open_) return;
  auto h = host();
  if (!h) return;
  audio::set_system_output_mute(**h, true);
  output_muted_ = true;
  log::debug(kLog, "Mute applied");
}

void AudioRecordingManager::remove_mute() {
  std::lock_guard muted(output_muted_mutex_);
  // Without a mute of our own the system's mute state is left as the user set it.
  if (!output_muted_) return;
  if (auto h = host()) audio::set_system_output_mute(**h, false);
  output_muted_ = false;
  log::debug(kLog, "Mute removed");
}

// The sound is played before the mute, which would otherwise silence it. A missing file or host
// skips the sound but not the mute.
void AudioRecordingManager::start_feedback_now() {
  const settings::AppSettings s = deps_.settings ? deps_.settings() : settings::AppSettings{};
  if (s.audio_feedback && deps_.start_sound) {
    if (auto path = deps_.start_sound(s)) {
      if (auto h = host()) {
        audio::audio_feedback::FeedbackSettings fs{s.selected_output_device,
                                                   s.audio_feedback_volume};
        audio::audio_feedback::play_feedback_sound_blocking(**h, fs, *path);
      }
    }
  }
  apply_mute();
}

void AudioRecordingManager::start_feedback_delayed() {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  log::debug(kLog, "Handling delayed audio feedback/mute sequence");
  start_feedback_now();
}

void AudioRecordingManager::set_live_sink(std::optional<audio::LiveSink> sink) {
  std::lock_guard rec(recorder_mutex_);
  // Without a recorder the sink is dropped, not kept for later, so it must be set after the stream
  // has first been opened.
  if (recorder_) recorder_->set_live_sink(std::move(sink));
}

MicrophoneMode AudioRecordingManager::mode() const {
  std::lock_guard l(mode_mutex_);
  return mode_;
}

void AudioRecordingManager::set_mode(MicrophoneMode mode) {
  std::lock_guard l(mode_mutex_);
  mode_ = mode;
}

AudioRecordingManager::ModeSnapshot AudioRecordingManager::recording_and_mode() const {
  std::lock_guard state(state_mutex_);
  std::lock_guard mode(mode_mutex_);
  return {recording_binding_.has_value(), mode_};
}

bool AudioRecordingManager::is_stream_open() const {
  std::lock_guard l(stream_open_mutex_);
  return stream_open_;
}

bool AudioRecordingManager::output_muted() const {
  std::lock_guard l(output_muted_mutex_);
  return output_muted_;
}

}  // namespace vellumio::managers
