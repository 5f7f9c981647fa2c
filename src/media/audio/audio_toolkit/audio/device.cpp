/*
 * Filters the host's device list by direction and marks the default by comparing names; the two
 * public functions differ only in the direction they pass.
 */
#include "audio/audio_toolkit/audio/device.h"

#include <optional>

namespace vellumio::audio {

namespace {

Result<std::vector<ListedDevice>> list_devices(platform::AudioHost& host,
                                               platform::DeviceDirection direction) {
  std::optional<std::string> default_name;
  // A failed lookup is not an error here: the name stays empty and the list comes back with no
  // default.
  if (auto d = host.default_device(direction); d && *d && (*d)->name) default_name = *(*d)->name;

  auto devices = VL_TRY(host.devices());
  std::vector<ListedDevice> out;
  size_t position = 0;
  for (auto& device : devices) {
    if (device.direction != direction) continue;
    ListedDevice listed;
    // Counts only devices of the wanted direction, so skipped ones leave no gaps.
    listed.index = std::to_string(position++);
    listed.is_default = device.name && default_name && *device.name == *default_name;
    listed.name = device.name ? *device.name : std::string(kUnknownDeviceName);
    // Moved last, because the lines above still read the device's name.
    listed.device = std::move(device);
    out.push_back(std::move(listed));
  }
  return out;
}

}  // namespace

Result<std::vector<ListedDevice>> list_input_devices(platform::AudioHost& host) {
  return list_devices(host, platform::DeviceDirection::kInput);
}

Result<std::vector<ListedDevice>> list_output_devices(platform::AudioHost& host) {
  return list_devices(host, platform::DeviceDirection::kOutput);
}

}  // namespace vellumio::audio
