/*
 * Runs dictation as a small state machine on its own thread, fed by a channel. Producers queue
 * events through the coordinator object; the loop passes them one by one to the machine, which
 * calls the binding's action, moves between idle, recording and processing, and then publishes two
 * atomic flags for other threads. The state itself is touched by the loop's thread alone and so
 * needs no lock. Destroying the coordinator object closes its sending end, which lets the loop
 * finish.
 */
#include "transcription_coordinator/coordinator.h"

#include <cstring>
#include <thread>

#include "transcription_coordinator/shortcut_action.h"
#include "util/log.h"
#include "util/time.h"

namespace vellumio::transcription_coordinator {
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::transcription_coordinator"};

// Carries everything the new thread needs through the single pointer pthread_create accepts. The
// app is held by plain pointer, so it must outlive the thread.
struct ThreadStart {
  Receiver<CoordinatorEvent> events;
  app::App* app;
  CoordinatorServices services;
  std::shared_ptr<CoordinatorFlags> flags;
};

void* thread_main(void* arg) {
  // Takes ownership at once, so the start data is freed when the loop returns.
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  transcription_coordinator_loop(std::move(start->events), *start->app, std::move(start->services),
                                 std::move(start->flags));
  return nullptr;
}

}  // namespace

CoordinatorMachine::CoordinatorMachine(app::App& app, CoordinatorServices services,
                                       std::shared_ptr<CoordinatorFlags> flags)
    : app_(app), services_(std::move(services)), flags_(std::move(flags)) {}

Clock::Monotonic CoordinatorMachine::now() const {
  return (services_.clock ? *services_.clock : SystemClock::instance()).monotonic_now();
}

void CoordinatorMachine::store_flags() {
  // Recording is written first: on the step from recording to processing a reader may briefly see
  // both flags false, but they are not both set at one moment.
  flags_->recording.store(std::holds_alternative<Recording>(state_));
  flags_->processing.store(std::holds_alternative<Processing>(state_));
}

void CoordinatorMachine::handle(const CoordinatorEvent& event) {
  if (const auto* input = std::get_if<Input>(&event)) {
    log::debug(kTarget, "Coordinator input: binding={} source={} pressed={} push_to_talk={}",
               input->binding_id, input->source, input->is_pressed, input->push_to_talk);
    if (input->is_pressed) {
      // The gap is measured from the last accepted press, whatever its binding. With presses at 0,
      // 20 and 35 ms, the second is dropped and the third passes, since 35 - 0 is not below 30.
      // Releases are not debounced.
      const Clock::Monotonic at = now();
      // A clock reading earlier than the last press cannot be measured: treated as a repeat.
      if (last_press_ && (at < *last_press_ || at - *last_press_ < kDebounce)) {
        log::debug(kTarget, "Debounced press for '{}'", input->binding_id);
        return;
      }
      on_press(*input);
      // Stores the time read before on_press, so a slow start does not lengthen the debounce
      // window. A press that on_press ignored as busy counts here too.
      last_press_ = at;
    } else {
      on_release(*input);
    }
    store_flags();
    return;
  }
  // Remembered before the state changes, so that the callback below runs on a real return to idle
  // and not for a cancel that found nothing going on.
  const bool was_busy = !std::holds_alternative<Idle>(state_);
  if (const auto* cancel = std::get_if<Cancel>(&event)) {
    // A dictation already being processed is not cancelled here: its task reports its end.
    if (!std::holds_alternative<Processing>(state_) &&
        (cancel->recording_was_active || std::holds_alternative<Recording>(state_))) {
      state_ = Idle{};
      recording_started_at_.reset();
    }
  } else {
    // Reached for ProcessingFinished, and for any alternative later added to CoordinatorEvent
    // without a branch of its own.
    state_ = Idle{};
    recording_started_at_.reset();
  }
  store_flags();
  if (was_busy && std::holds_alternative<Idle>(state_) && services_.returned_to_idle)
    services_.returned_to_idle();
}

void CoordinatorMachine::on_press(const Input& input) {
  if (input.push_to_talk) {
    if (!std::holds_alternative<Idle>(state_)) return;
    start_binding(input.binding_id, input.source);
    // The start may have failed, so the state is checked again. The time is read after the
    // action's start has returned, which makes the 400 ms minimum run from the recording and not
    // from the key press.
    if (std::holds_alternative<Recording>(state_))
      recording_started_at_ = now();
    else
      recording_started_at_.reset();
    return;
  }
  if (std::holds_alternative<Idle>(state_)) {
    start_binding(input.binding_id, input.source);
    return;
  }
  // Toggle mode: a second press of the binding that is recording stops it, while a press of
  // another binding is ignored. The pointer refers into state_ and is no longer valid once
  // stop_binding has replaced the state.
  const auto* recording = std::get_if<Recording>(&state_);
  if (recording && recording->binding_id == input.binding_id) {
    stop_binding(input.binding_id, input.source);
    return;
  }
  log::debug(kTarget, "Ignoring press for '{}': pipeline busy", input.binding_id);
}

void CoordinatorMachine::on_release(const Input& input) {
  if (!input.push_to_talk) return;
  const auto* recording = std::get_if<Recording>(&state_);
  // A release whose press was debounced, failed to start or belonged to another binding finds no
  // matching recording and does nothing.
  if (!recording || recording->binding_id != input.binding_id) return;
  if (recording_started_at_) {
    const Clock::Monotonic at = now();
    // A clock that went backwards counts as no time elapsed, which gives the full hold and never a
    // negative one.
    const auto elapsed = at > *recording_started_at_ ? at - *recording_started_at_
                                                     : Clock::Monotonic::duration::zero();
    if (elapsed < kMinPushToTalk) {
      // A release 150 ms after the start holds for 250 ms more. A remainder below one millisecond
      // is cut to 0 and skipped.
      const auto hold =
          std::chrono::duration_cast<std::chrono::milliseconds>(kMinPushToTalk - elapsed);
      if (hold.count() > 0) {
        log::debug(kTarget,
                   "Release of '{}' beat the microphone; holding {} so the clip is not empty",
                   input.binding_id, time::format_elapsed(hold));
        // The hold blocks the coordinator thread, so other events, a Cancel included, wait in the
        // queue until the stop below is done.
        if (services_.sleep)
          services_.sleep(hold);
        else
          std::this_thread::sleep_for(hold);
      }
    }
  }
  stop_binding(input.binding_id, input.source);
  recording_started_at_.reset();
}

void CoordinatorMachine::start_binding(const std::string& binding_id, const std::string& source) {
  auto action = services_.action ? services_.action(binding_id) : nullptr;
  if (!action) {
    log::warn(kTarget, "No action in ACTION_MAP for '{}'", binding_id);
    return;
  }
  action->start(app_, binding_id, source);
  // The action's start returns nothing, so the recorder is asked whether it really runs. Without
  // an is_recording service the machine stays idle.
  if (services_.is_recording && services_.is_recording()) {
    state_ = Recording{binding_id};
  } else {
    log::debug(kTarget, "Start for '{}' did not begin recording; staying idle", binding_id);
    state_ = Idle{};
  }
}

void CoordinatorMachine::stop_binding(const std::string& binding_id, const std::string& source) {
  auto action = services_.action ? services_.action(binding_id) : nullptr;
  if (!action) {
    log::warn(kTarget, "No action in ACTION_MAP for '{}'", binding_id);
    return;
  }
  action->stop(app_, binding_id, source);
  // Only ProcessingFinished leads out of this state, since presses and cancels are ignored in it.
  // The dictation task must therefore report its end on failure as well, or no further dictation
  // can start.
  state_ = Processing{};
}

void transcription_coordinator_loop(Receiver<CoordinatorEvent> events, app::App& app,
                                    CoordinatorServices services,
                                    std::shared_ptr<CoordinatorFlags> flags) {
  CoordinatorMachine machine(app, std::move(services), std::move(flags));
  while (auto event = events.recv()) machine.handle(*event);
  log::debug(kTarget, "Transcription coordinator exited");
}

Result<std::shared_ptr<TranscriptionCoordinator>> TranscriptionCoordinator::spawn(
    app::App& app, CoordinatorServices services) {
  auto [tx, rx] = unbounded_channel<CoordinatorEvent>();
  auto flags = std::make_shared<CoordinatorFlags>();
  std::shared_ptr<TranscriptionCoordinator> c(new TranscriptionCoordinator(std::move(tx), flags));
  // Owned by the new thread once pthread_create succeeds; until then it must be freed here.
  auto* start = new ThreadStart{std::move(rx), &app, std::move(services), flags};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kCoordinatorStackBytes);
  int rc = pthread_create(&c->thread_, &attr, thread_main, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    return fail("starting the coordinator thread: {}", std::strerror(rc));
  }
  // Set only after the thread exists: on the failure path above, the destructor must not join a
  // thread that was never started.
  c->joinable_ = true;
  return c;
}

std::shared_ptr<TranscriptionCoordinator> TranscriptionCoordinator::over(
    Sender<CoordinatorEvent> tx, std::shared_ptr<CoordinatorFlags> flags) {
  return std::shared_ptr<TranscriptionCoordinator>(
      new TranscriptionCoordinator(std::move(tx), std::move(flags)));
}

TranscriptionCoordinator::~TranscriptionCoordinator() {
  // Must come before the join, because the loop ends only when the channel closes and the join
  // would otherwise wait forever.
  tx_ = Sender<CoordinatorEvent>();  // the last sender: the loop sees the channel close
  if (!joinable_) return;
  // The last reference may be dropped on the coordinator thread itself, for instance inside an
  // action. A thread cannot join itself, so it is detached and ends on its own.
  if (pthread_equal(thread_, pthread_self()))
    pthread_detach(thread_);
  else
    pthread_join(thread_, nullptr);
}

void TranscriptionCoordinator::send(CoordinatorEvent event) {
  if (!tx_.try_send(std::move(event)))
    log::warn(kTarget, "Transcription coordinator channel closed");
}

void TranscriptionCoordinator::send_input(std::string_view binding_id, std::string_view source,
                                          bool is_pressed, bool push_to_talk) {
  send(Input{std::string(binding_id), std::string(source), is_pressed, push_to_talk});
}

void TranscriptionCoordinator::cancel(bool recording_was_active) {
  send(Cancel{recording_was_active});
}

void TranscriptionCoordinator::notify_processing_finished() { send(ProcessingFinished{}); }

}  // namespace vellumio::transcription_coordinator
