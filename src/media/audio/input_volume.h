// The default input's volume scalar (0.0 to 1.0), the default output's mute, and the
// dictation auto-boost with its restore.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "platform/audio_host/audio_host.h"
#include "util/error.h"

namespace vellumio {
class EventSink;
}

namespace vellumio::audio {

// Nothing when the default input has no volume control. Errors: "Failed to create device
// enumerator: {}", "No default capture endpoint: {}", "Failed to read input volume: {}".
Result<std::optional<float>> query_input_volume(platform::AudioHost& host);
// Clamps to 0.0..1.0 first. Errors as above, "Default input device has no volume control",
// "Failed to set input volume: {}".
Status set_input_volume(platform::AudioHost& host, float level);
// Mutes or unmutes the default output; every failure is ignored.
void set_system_output_mute(platform::AudioHost& host, bool muted);

// Managed state: the level found at a dictation's start and the level after boosting it,
// present only between a successful boost and the next restore.
class DictationVolumeBoost {
 public:
  struct Pair {
    float previous;
    float boosted;
  };
  void store(Pair p) {
    std::lock_guard l(mu_);
    pair_ = p;
  }
  std::optional<Pair> take() {
    std::lock_guard l(mu_);
    return std::exchange(pair_, std::nullopt);
  }

 private:
  std::mutex mu_;  // guards pair_
  std::optional<Pair> pair_;
};

// What the dictation start passes: the host, the `auto_boost_mic_input_volume` setting, the
// registered DictationVolumeBoost (null when none is registered) and where events go.
struct DictationBoostContext {
  platform::AudioHost& host;
  bool auto_boost = true;
  DictationVolumeBoost* boost = nullptr;
  EventSink* events = nullptr;
};

// Raises a level under 0.5 to 0.85 at dictation start (or only reports it when auto-boost is
// off), logging and emitting "dictation-input-volume-boosted" / "dictation-input-volume-low".
void boost_input_volume_for_dictation(const DictationBoostContext& ctx);
// Puts the level found at the start back, unless the slider moved by more than 0.05 since.
void restore_input_volume_after_dictation(platform::AudioHost& host, DictationVolumeBoost* boost);

}  // namespace vellumio::audio
