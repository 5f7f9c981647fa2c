/*
 * Runs the streaming worker on a detached thread and ties it to its owner by two queues and a
 * future. Speech and the stop message go in through the queues, and the text comes back through
 * the future.
 */
#include "actions/streaming_handle.h"

#include <future>
#include <thread>

namespace vellumio::actions {

StartedStreamingWorker start_streaming_worker(audio::WindowEmitter emit,
                                              audio::DictationTranscriber transcriber) {
  auto [speech_tx, speech_rx] = bounded_channel<std::vector<float>>(64);
  auto [stop_tx, stop_rx] = unbounded_channel<audio::DictationStreamStop>();
  // The task owns the receivers, the emitter and the transcriber, and stores a thrown exception in
  // the future instead of letting it leave the thread.
  std::packaged_task<std::string()> work([emit = std::move(emit), stop = std::move(stop_rx),
                                          speech = std::move(speech_rx),
                                          transcriber = std::move(transcriber)]() mutable {
    return audio::run_dictation_stream_worker(std::move(emit), std::move(stop), std::move(speech),
                                              std::move(transcriber));
  });
  StreamingDictationHandle handle;
  // The future must be taken before `work` is moved into the thread.
  handle.text = work.get_future();
  // The stop message ends the worker's loop; dropping the sender afterwards closes the queue.
  auto stop_sender = std::make_shared<Sender<audio::DictationStreamStop>>(std::move(stop_tx));
  handle.stop = [stop_sender] {
    (void)stop_sender->try_send(audio::DictationStreamStop{});
    *stop_sender = Sender<audio::DictationStreamStop>();
  };
  std::thread(std::move(work)).detach();
  return {std::move(handle), std::move(speech_tx)};
}

std::string finish(StreamingDictationHandle handle) {
  // Stop comes first: the wait below would otherwise depend on something else ending the worker.
  if (handle.stop) handle.stop();
  // A handle without a future gives an empty text, since get() needs a valid one.
  if (!handle.text.valid()) return {};
  try {
    return handle.text.get();
  } catch (...) {
    return {};
  }
}

std::optional<std::string> finish_streaming_dictation(dictation::StreamingDictationSlot& slot) {
  auto handle = slot.take();
  if (!handle) return std::nullopt;
  return finish(std::move(*handle));
}

}  // namespace vellumio::actions
