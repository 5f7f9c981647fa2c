// The audio settings' and recording indicators' commands: device lists, the three device
// selections, the dictation microphone's mode, feedback-sound checks and test playback, the
// microphone level and its boost, and whether a dictation records.
#pragma once

#include <string>
#include <vector>

#include "audio/audio_toolkit/audio/device.h"
#include "util/error.h"
#include "util/wire_record.h"

namespace vellumio::app {
class CommandRegistry;
}

namespace vellumio::commands {

// The program's own virtual audio-tap device, never offered as a microphone.
inline constexpr std::string_view kAudioTapDeviceMarker = "com.vellumio.audio-tap";
// The device name that clears a selection (exactly these seven lower-case letters).
inline constexpr std::string_view kDefaultDeviceWord = "default";

// One entry of a device list as the front-end gets it: {"index", "name", "is_default"}.
struct AudioDeviceEntry {
  std::string index;
  std::string name;
  bool is_default = false;
  bool operator==(const AudioDeviceEntry&) const = default;
};
VELLUMIO_WIRE_RECORD(AudioDeviceEntry, index, name, is_default)

// Which feedback sounds the user replaced: "custom_start.wav" and "custom_stop.wav" in the
// user's data folder.
struct CustomSounds {
  bool start = false;
  bool stop = false;
};
VELLUMIO_WIRE_RECORD(CustomSounds, start, stop)

// The synthetic "Default" entry, then every listed device (is_default false), those whose
// name contains `left_out` (when not empty) skipped with their positions kept.
std::vector<AudioDeviceEntry> device_entries(const std::vector<audio::ListedDevice>& devices,
                                             std::string_view left_out);

// The twelve commands (only play_test_sound is asynchronous).
void register_audio_device_commands(app::CommandRegistry& registry);

}  // namespace vellumio::commands
