// The dictation microphone manager. In always-on mode the microphone stream is opened at
// start-up and kept open; otherwise (on demand) it opens when a dictation starts and closes
// after it. The recorder that consumes the stream comes with dictation; until then the open
// stream's data is dropped.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/audio_host.h"
#include "util/error.h"

namespace vellumio::managers {

class AudioRecordingManager {
 public:
  // How the audio host is reached; the program passes platform::make_audio_host_from_env. The
  // host is made on the first stream open, not at construction.
  using HostFactory = std::function<Result<std::unique_ptr<platform::AudioHost>>()>;

  // No recording, no recorder, the stream closed; on demand is the opposite of always-on.
  AudioRecordingManager(bool always_on_microphone, HostFactory host);
  ~AudioRecordingManager();
  AudioRecordingManager(const AudioRecordingManager&) = delete;
  AudioRecordingManager& operator=(const AudioRecordingManager&) = delete;

  // Opens the dictation stream on the default input device; an open stream is kept. Errors:
  // the host's, "No input device found", the stream's (a denied access reads as the host's
  // permission error). A failure leaves the stream closed.
  Status start_microphone_stream();

  bool is_on_demand() const { return on_demand_; }
  // Dictation recordings start with the dictation code; none is ever active before it.
  bool is_recording() const { return false; }
  bool is_stream_open() const;

 private:
  const bool on_demand_;
  HostFactory host_factory_;
  mutable std::mutex mutex_;
  std::unique_ptr<platform::AudioHost> host_;      // guarded by mutex_
  std::unique_ptr<platform::AudioStream> stream_;  // guarded by mutex_
};

}  // namespace vellumio::managers
