// System-audio loopback support: whether the default output can be heard by the microphone.
#pragma once

#include "platform/audio_host.h"

namespace vellumio::audio {

// True when an acoustic echo path is assumed: every form factor but headphone, headset and
// handset, no form factor, and any failure of the query (logged as a warning). Never fails.
bool output_device_has_echo_path(platform::AudioHost& host);

}  // namespace vellumio::audio
