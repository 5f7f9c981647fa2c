// The dictation coordinator: one dedicated thread that takes every dictation input (shortcut
// presses and releases, the mini bar's button, a second launch's toggle switches, the quick-ask
// panel) in arrival order and decides what each means. Producers only queue; the thread owns
// the decisions. It debounces presses (30 ms), applies push-to-talk or toggle, starts and stops
// the binding's action, and drops presses while a dictation is being processed. Because every
// input is handled on the one thread, at most one dictation records or processes at a time.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "util/channel.h"
#include "util/clock.h"
#include "util/error.h"

namespace vellumio::app {
class App;
}

namespace vellumio::transcription_coordinator {

class ShortcutAction;

// The coordinator thread's stack, set explicitly rather than inherited from the system default.
inline constexpr size_t kCoordinatorStackBytes = 2 * 1024 * 1024;
// A press less than this after the last accepted press is a repeat.
inline constexpr std::chrono::milliseconds kDebounce{30};
// A push-to-talk recording is held open at least this long, so a quick tap is not empty.
inline constexpr std::chrono::milliseconds kMinPushToTalk{400};

// One press or release of a dictation binding.
struct Input {
  std::string binding_id;  // "transcribe", "transcribe_with_post_process", ...
  std::string source;      // the binding's shortcut text, or a label ("CLI", "minibar")
  bool is_pressed = false;
  bool push_to_talk = false;
  bool operator==(const Input&) const = default;
};
// Throw the recording away (cancellation).
struct Cancel {
  bool recording_was_active = false;
  bool operator==(const Cancel&) const = default;
};
// The dictation task has ended, whatever its outcome.
struct ProcessingFinished {
  bool operator==(const ProcessingFinished&) const = default;
};

using CoordinatorEvent = std::variant<Input, Cancel, ProcessingFinished>;

// Written only by the coordinator thread, read by anyone without a lock (the tray).
struct CoordinatorFlags {
  std::atomic<bool> recording{false};
  std::atomic<bool> processing{false};
};

// What the thread reaches outside itself. The program fills these from the binding actions and
// the dictation recorder; tests put fakes in their place.
struct CoordinatorServices {
  // The binding's action (the action table); null when the binding has none. Empty: none.
  std::function<std::shared_ptr<ShortcutAction>(std::string_view binding_id)> action;
  // Whether the dictation recorder records now (asked after a start). Empty: never.
  std::function<bool()> is_recording;
  // Monotonic time of presses and releases. Null: the system clock.
  const Clock* clock = nullptr;
  // The push-to-talk hold. Empty: a real sleep of the thread.
  std::function<void(std::chrono::milliseconds)> sleep;
  // Called after a Cancel or ProcessingFinished took a recording or processing coordinator
  // back to Idle, once the flags say so (the program recomputes the tray: the canceller and the
  // dictation task look at the flags before the coordinator has handled their news). Empty:
  // nothing.
  std::function<void()> returned_to_idle;
};

// The thread's own state: Idle, Recording (with the binding that started it) or Processing.
struct Idle {
  bool operator==(const Idle&) const = default;
};
struct Recording {
  std::string binding_id;
  bool operator==(const Recording&) const = default;
};
struct Processing {
  bool operator==(const Processing&) const = default;
};
using CoordinatorState = std::variant<Idle, Recording, Processing>;

// The decisions of the thread, one event at a time, so tests can drive them without a thread.
class CoordinatorMachine {
 public:
  CoordinatorMachine(app::App& app, CoordinatorServices services,
                     std::shared_ptr<CoordinatorFlags> flags);

  // Handles one event completely; rewrites the two flags afterwards (not after a debounced
  // press).
  void handle(const CoordinatorEvent& event);
  const CoordinatorState& state() const { return state_; }

 private:
  void on_press(const Input& input);
  void on_release(const Input& input);
  void start_binding(const std::string& binding_id, const std::string& source);
  void stop_binding(const std::string& binding_id, const std::string& source);
  void store_flags();
  Clock::Monotonic now() const;

  app::App& app_;
  CoordinatorServices services_;
  std::shared_ptr<CoordinatorFlags> flags_;
  CoordinatorState state_ = Idle{};
  std::optional<Clock::Monotonic> last_press_;
  std::optional<Clock::Monotonic> recording_started_at_;
};

// The body of the coordinator thread: serves events until every sender is gone, then logs
// "Transcription coordinator exited".
void transcription_coordinator_loop(Receiver<CoordinatorEvent> events, app::App& app,
                                    CoordinatorServices services,
                                    std::shared_ptr<CoordinatorFlags> flags);

// Managed state: the sending end of the coordinator's channel and the shared flags. Dropping it
// closes the channel, which ends the thread; the destructor waits for that.
// Not copyable (it owns the thread).
class TranscriptionCoordinator {
 public:
  // Creates the unbounded channel and the flags and starts the thread (with a stack of
  // kCoordinatorStackBytes) running transcription_coordinator_loop. The error is the system's
  // when the thread cannot be started.
  static Result<std::shared_ptr<TranscriptionCoordinator>> spawn(app::App& app,
                                                                 CoordinatorServices services = {});
  // A coordinator over a channel whose receiving end someone else serves (tests).
  static std::shared_ptr<TranscriptionCoordinator> over(Sender<CoordinatorEvent> tx,
                                                        std::shared_ptr<CoordinatorFlags> flags);
  ~TranscriptionCoordinator();
  TranscriptionCoordinator(const TranscriptionCoordinator&) = delete;
  TranscriptionCoordinator& operator=(const TranscriptionCoordinator&) = delete;

  // Each queues one event and never blocks. A closed channel drops it with the warning
  // "Transcription coordinator channel closed".
  void send_input(std::string_view binding_id, std::string_view source, bool is_pressed,
                  bool push_to_talk);
  void cancel(bool recording_was_active);
  void notify_processing_finished();

  bool recording() const { return flags_->recording.load(); }
  bool processing() const { return flags_->processing.load(); }

 private:
  TranscriptionCoordinator(Sender<CoordinatorEvent> tx, std::shared_ptr<CoordinatorFlags> flags)
      : tx_(std::move(tx)), flags_(std::move(flags)) {}
  void send(CoordinatorEvent event);

  Sender<CoordinatorEvent> tx_;
  std::shared_ptr<CoordinatorFlags> flags_;
  pthread_t thread_{};
  bool joinable_ = false;
};

}  // namespace vellumio::transcription_coordinator
