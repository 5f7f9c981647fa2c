#include "audio/wasapi_loopback.h"

#include "util/log.h"

namespace vellumio::audio {

bool output_device_has_echo_path(platform::AudioHost& host) {
  auto ff = host.output_form_factor();
  if (!ff) {
    log::warn("[wasapi-loopback] could not read endpoint form factor; keeping AEC on");
    return true;
  }
  // Headphones, headsets and handsets keep what plays away from the microphone.
  const bool path = !(*ff && (**ff == "headphone" || **ff == "headset" || **ff == "handset"));
  log::debug("[wasapi-loopback] endpoint form factor {} → acoustic path: {}",
             ff->value_or("none"), path);
  return path;
}

}  // namespace vellumio::audio
