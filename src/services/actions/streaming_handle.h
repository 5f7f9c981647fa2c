// The running streaming-dictation worker of the current dictation: starting it on its own thread
// and finishing it. The managed slot that holds it is dictation::StreamingDictationSlot.
#pragma once

#include <optional>
#include <string>

#include "audio/audio_toolkit/audio/dictation_stream.h"
#include "dictation/streaming_state.h"
#include "util/channel.h"

namespace vellumio::actions {

// One running worker: its stop and the final text its thread hands back.
using StreamingDictationHandle = dictation::StreamingDictationWorker;

// A started worker and the sending end of its speech queue (bounded, 64 chunks), for the
// recorder's live sink.
struct StartedStreamingWorker {
  StreamingDictationHandle handle;
  Sender<std::vector<float>> speech;
};

// Starts run_dictation_stream_worker on a thread of its own (detached: the handle's future is
// how its text comes back, and dropping the handle never waits for it).
StartedStreamingWorker start_streaming_worker(audio::WindowEmitter emit,
                                              audio::DictationTranscriber transcriber);

// Tells the worker to stop, waits for its thread to end and returns its final text; a worker
// that ended by throwing yields an empty text.
std::string finish(StreamingDictationHandle handle);

// Takes the worker out of `slot` (when there is one) and finishes it.
std::optional<std::string> finish_streaming_dictation(dictation::StreamingDictationSlot& slot);

}  // namespace vellumio::actions
