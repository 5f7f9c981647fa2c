// Start and stop sounds of a dictation, played on the chosen output device.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio_host/audio_host.h"
#include "util/error.h"

namespace vellumio::audio::audio_feedback {

// The settings read at each playback: `selected_output_device` ("Default" or nothing means
// the default device) and `audio_feedback_volume` (gain; 1.0 plays the file unchanged).
struct FeedbackSettings {
  std::optional<std::string> selected_output_device;
  float volume = 1.0f;
};

// Plays the whole file and returns once its last sample has been handed to the device. The
// file is read as WAV, else through the media decoder. Errors: the file's, "No track with
// supported codec", the decoder's, "No default output device", the device's or the stream's.
Status play_feedback_sound(platform::AudioHost& host, const FeedbackSettings& settings,
                           const std::filesystem::path& path);
// Same; a failure is logged as "Failed to play sound '<path>': <error>".
void play_feedback_sound_blocking(platform::AudioHost& host, const FeedbackSettings& settings,
                                  const std::filesystem::path& path);
// Same on a thread of its own; returns at once. The host is kept alive by the thread.
void play_feedback_sound_detached(std::shared_ptr<platform::AudioHost> host,
                                  FeedbackSettings settings, std::filesystem::path path);

}  // namespace vellumio::audio::audio_feedback
