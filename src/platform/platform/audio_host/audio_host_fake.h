// The file-backed audio host (folder format in audio_host.h), with what tests look at.
#pragma once

#include <memory>

#include "platform/audio_host/audio_host.h"

namespace vellumio::platform {

class FakeAudioHost : public AudioHost {
 public:
  static Result<std::unique_ptr<FakeAudioHost>> open(const std::filesystem::path& folder);
  // The input level as stored (not as read back) and the output mute.
  virtual float stored_input_volume() const = 0;
  virtual bool output_muted() const = 0;
};

}  // namespace vellumio::platform
