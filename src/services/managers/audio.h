// The dictation microphone manager: the dictation side's one owner of the microphone. It
// holds the dictation recorder, keeps the stream open all the time (always-on) or opens it
// for each recording (on demand), runs at most one recording for one shortcut binding, pads
// short recordings, and mutes the system output while a recording runs when asked to.
//
// Locks: six values, each behind its own lock, always taken in this order: state, mode,
// stream_open, output_muted, recorder, recording. No operation takes an earlier one while
// holding a later one; mode is released before any stream operation begins.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_toolkit/audio/recorder.h"
#include "platform/audio_host/audio_host.h"
#include "settings/app_settings.h"
#include "speech/voice_activity.h"
#include "util/error.h"

namespace vellumio::managers {

enum class MicrophoneMode { kAlwaysOn, kOnDemand };

// What the manager reaches outside itself; the program fills these at start-up, tests put
// fakes in their place.
struct AudioManagerDeps {
  // The audio host, made on first use.
  std::function<Result<std::unique_ptr<platform::AudioHost>>()> host;
  // The current settings, read afresh at each use.
  std::function<settings::AppSettings()> settings;
  // The detector model file ("resources/models/silero_vad_v4.onnx").
  std::function<Result<std::filesystem::path>()> vad_model;
  // The detector built from that file (the program: a SileroVad at 0.3 inside a SmoothedVad
  // of 15, 15 and 2 frames).
  std::function<Result<std::unique_ptr<speech::VoiceActivityDetector>>(
      const std::filesystem::path&)>
      detector;
  // Each batch of level values (the program emits "mic-level").
  audio::LevelCallback levels;
  // The start sound's file for the current theme; nothing plays without one.
  std::function<std::optional<std::filesystem::path>(const settings::AppSettings&)> start_sound;
};

class AudioRecordingManager {
 public:
  // Idle, no recorder, every flag clear; the mode from `always_on_microphone`. The stream is
  // not opened here (start-up opens it for always-on and decides what a failure means).
  AudioRecordingManager(bool always_on_microphone, AudioManagerDeps deps);
  ~AudioRecordingManager();
  AudioRecordingManager(const AudioRecordingManager&) = delete;
  AudioRecordingManager& operator=(const AudioRecordingManager&) = delete;

  // Opens the stream (succeeds at once when open). Errors: "Failed to resolve VAD path: …",
  // "Failed to create SileroVad: Failed to create VAD: …", "Failed to open recorder: …".
  Status start_microphone_stream();
  // Closes the stream: unmutes, stops a running recording (discarded) and closes the
  // recorder, which stays for the next open.
  void stop_microphone_stream();

  // Errors: "Already recording", the stream's open error (on demand), "Recorder not
  // available".
  Status try_start_recording(const std::string& binding_id);
  // The recording's samples (16 kHz mono), 1..15,999 samples padded with zeros to 20,000;
  // nothing when idle or started by another binding.
  std::optional<std::vector<float>> stop_recording(const std::string& binding_id);
  void cancel_recording();
  bool is_recording() const;
  // The binding whose recording runs now; nothing when idle.
  std::optional<std::string> recording_binding() const;

  void apply_mute();
  void remove_mute();
  // The start sound (when feedback is on), then the mute; the delayed form waits 100 ms first.
  void start_feedback_now();
  void start_feedback_delayed();

  void set_live_sink(std::optional<audio::LiveSink> sink);

  MicrophoneMode mode() const;
  void set_mode(MicrophoneMode mode);
  // Whether a recording runs and the mode, read under `state` and then `mode` (the manager's
  // lock order) and released before returning: what a mode switch decides on.
  struct ModeSnapshot {
    bool recording = false;
    MicrophoneMode mode = MicrophoneMode::kOnDemand;
  };
  ModeSnapshot recording_and_mode() const;
  bool is_on_demand() const { return mode() == MicrophoneMode::kOnDemand; }
  bool is_stream_open() const;
  bool output_muted() const;

  // The one audio host the manager and the device commands share, made on first use.
  Result<std::shared_ptr<platform::AudioHost>> host();

 private:
  std::optional<platform::AudioDevice> chosen_device(platform::AudioHost& host,
                                                     const settings::AppSettings& s);

  AudioManagerDeps deps_;

  mutable std::mutex state_mutex_;
  std::optional<std::string> recording_binding_;  // state: Recording(binding) or Idle
  mutable std::mutex mode_mutex_;
  MicrophoneMode mode_;
  mutable std::mutex stream_open_mutex_;
  bool stream_open_ = false;
  mutable std::mutex output_muted_mutex_;
  bool output_muted_ = false;
  mutable std::mutex recorder_mutex_;
  std::unique_ptr<audio::AudioRecorder> recorder_;
  mutable std::mutex recording_mutex_;
  bool recording_ = false;

  std::mutex host_mutex_;  // taken alone, never while asking for another lock
  std::shared_ptr<platform::AudioHost> host_;
};

// 1..15,999 samples get trailing zeros up to 20,000; other lengths are returned unchanged.
std::vector<float> pad_short_recording(std::vector<float> samples);

}  // namespace vellumio::managers
