// The dictation coordinator: one dedicated thread that takes every dictation input (shortcut
// presses, the mini bar's button, a second launch's toggle switches) in arrival order and decides
// what each means. Producers only queue; the thread owns the decisions.
//
// This is the coordinator's contract and its thread. The loop body logs what it receives; the
// dictation pipeline gives it its work (start and stop of the binding actions, debouncing,
// push-to-talk).
#pragma once

#include <pthread.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "util/channel.h"
#include "util/error.h"

namespace vellumio::app {
class App;
}

namespace vellumio::transcription_coordinator {

// The coordinator thread's stack, set explicitly rather than inherited from the system default.
inline constexpr size_t kCoordinatorStackBytes = 2 * 1024 * 1024;

// One press or release of a dictation binding.
struct Input {
  std::string binding_id;  // "transcribe", "transcribe_with_post_process", ...
  std::string source;      // the binding's shortcut text, or a label ("CLI", "minibar")
  bool is_pressed = false;
  bool push_to_talk = false;
  bool operator==(const Input&) const = default;
};

using CoordinatorEvent = Input;

// Written only by the coordinator thread, read by anyone without a lock (the tray).
struct CoordinatorFlags {
  std::atomic<bool> recording{false};
  std::atomic<bool> processing{false};
};

// The body of the coordinator thread: serves events until every sender is gone, then logs
// "Transcription coordinator exited".
void transcription_coordinator_loop(Receiver<CoordinatorEvent> events, app::App& app,
                                    std::shared_ptr<CoordinatorFlags> flags);

// Managed state: the sending end of the coordinator's channel and the shared flags. Dropping it
// closes the channel, which ends the thread; the destructor waits for that.
// Not copyable (it owns the thread).
class TranscriptionCoordinator {
 public:
  // Creates the unbounded channel and the flags and starts the thread (with a stack of
  // kCoordinatorStackBytes) running transcription_coordinator_loop. The error is the system's
  // when the thread cannot be started.
  static Result<std::shared_ptr<TranscriptionCoordinator>> spawn(app::App& app);
  // A coordinator over a channel whose receiving end someone else serves (tests).
  static std::shared_ptr<TranscriptionCoordinator> over(Sender<CoordinatorEvent> tx,
                                                        std::shared_ptr<CoordinatorFlags> flags);
  ~TranscriptionCoordinator();
  TranscriptionCoordinator(const TranscriptionCoordinator&) = delete;
  TranscriptionCoordinator& operator=(const TranscriptionCoordinator&) = delete;

  // Queues one input; never blocks. A closed channel drops it with the warning
  // "Transcription coordinator channel closed".
  void send_input(std::string_view binding_id, std::string_view source, bool is_pressed,
                  bool push_to_talk);

  bool recording() const { return flags_->recording.load(); }
  bool processing() const { return flags_->processing.load(); }

 private:
  TranscriptionCoordinator(Sender<CoordinatorEvent> tx, std::shared_ptr<CoordinatorFlags> flags)
      : tx_(std::move(tx)), flags_(std::move(flags)) {}

  Sender<CoordinatorEvent> tx_;
  std::shared_ptr<CoordinatorFlags> flags_;
  pthread_t thread_{};
  bool joinable_ = false;
};

}  // namespace vellumio::transcription_coordinator
