// The audio host's active devices of one direction as the settings and the device commands
// list them: position, name ("Unknown" when unreadable) and whether it is the default.
#pragma once

#include <string>
#include <vector>

#include "platform/audio_host/audio_host.h"
#include "util/error.h"

namespace vellumio::audio {

inline constexpr std::string_view kUnknownDeviceName = "Unknown";

struct ListedDevice {
  std::string index;        // position among the devices of its direction, from "0"
  std::string name;         // the device's name, or "Unknown"
  bool is_default = false;  // the name equals the default device's name, byte for byte
  platform::AudioDevice device;
};

// In the host's order. Without a default device (or a readable default name) nothing is the
// default. Error: the enumeration's.
Result<std::vector<ListedDevice>> list_input_devices(platform::AudioHost& host);
Result<std::vector<ListedDevice>> list_output_devices(platform::AudioHost& host);

}  // namespace vellumio::audio
