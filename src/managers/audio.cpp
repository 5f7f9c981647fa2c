/*
 * Holds at most one open input stream, with the audio host made on first need; one mutex guards
 * both, so concurrent starts cannot open two.
 */
#include "managers/audio.h"

namespace vellumio::managers {

AudioRecordingManager::AudioRecordingManager(bool always_on_microphone, HostFactory host)
    : on_demand_(!always_on_microphone), host_factory_(std::move(host)) {}

AudioRecordingManager::~AudioRecordingManager() {
  std::lock_guard l(mutex_);
  // The stream goes before the host that made it.
  stream_.reset();
  host_.reset();
}

bool AudioRecordingManager::is_stream_open() const {
  std::lock_guard l(mutex_);
  return stream_ != nullptr;
}

Status AudioRecordingManager::start_microphone_stream() {
  std::lock_guard l(mutex_);
  if (stream_) return {};
  if (!host_) {
    if (!host_factory_) return fail("No audio host");
    // Kept even when a later step fails, so the next attempt reuses this host.
    host_ = VL_TRY(host_factory_());
  }
  auto device = VL_TRY(host_->default_device(platform::DeviceDirection::kInput));
  if (!device) return fail("No input device found");
  platform::StreamConfig config = VL_TRY(host_->default_config(*device));
  auto stream = VL_TRY(host_->build_input_stream(
      *device, config, [](const platform::InputBuffer&) {}, [](const std::string&) {}));
  VL_TRY(stream->start());
  // Stored only after a successful start; until then an error return destroys the local stream and
  // is_stream_open() stays false.
  stream_ = std::move(stream);
  return {};
}

}  // namespace vellumio::managers
