/*
 * Runs the thread that receives dictation inputs and manages its lifetime. spawn creates the
 * channel and the shared flags, then hands the receiving end to a new thread; send_input queues
 * events that the loop takes one at a time. Destroying the coordinator drops its sender, which
 * lets the loop finish, and then joins the thread.
 */
#include "transcription_coordinator/coordinator.h"

#include <cstring>

#include "util/log.h"

namespace vellumio::transcription_coordinator {
namespace {

constexpr log::Target kTarget{"vellumio_app_lib::transcription_coordinator"};

// pthread_create passes a single pointer, so the thread's arguments travel in this heap record.
// The application is only pointed to, not owned.
struct ThreadStart {
  Receiver<CoordinatorEvent> events;
  app::App* app;
  std::shared_ptr<CoordinatorFlags> flags;
};

void* thread_main(void* arg) {
  // Takes ownership of the record, so it is freed when the thread function returns.
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(arg));
  transcription_coordinator_loop(std::move(start->events), *start->app, std::move(start->flags));
  return nullptr;
}

}  // namespace

void transcription_coordinator_loop(Receiver<CoordinatorEvent> events, app::App&,
                                    std::shared_ptr<CoordinatorFlags> flags) {
  while (auto event = events.recv()) {
    log::debug(kTarget, "Coordinator input: binding={} source={} pressed={} push_to_talk={}",
               event->binding_id, event->source, event->is_pressed, event->push_to_talk);
    // No state machine yet: the coordinator stays idle.
    flags->recording.store(false);
    flags->processing.store(false);
  }
  log::debug(kTarget, "Transcription coordinator exited");
}

Result<std::shared_ptr<TranscriptionCoordinator>> TranscriptionCoordinator::spawn(app::App& app) {
  auto [tx, rx] = unbounded_channel<CoordinatorEvent>();
  auto flags = std::make_shared<CoordinatorFlags>();
  std::shared_ptr<TranscriptionCoordinator> c(new TranscriptionCoordinator(std::move(tx), flags));
  // A raw pointer because ownership depends on the outcome: a started thread frees the record
  // itself, while a failed start leaves it to be deleted below.
  auto* start = new ThreadStart{std::move(rx), &app, flags};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kCoordinatorStackBytes);
  int rc = pthread_create(&c->thread_, &attr, thread_main, start);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error number directly rather than setting errno, so rc is what
  // strerror receives.
  if (rc != 0) {
    delete start;
    return fail("starting the coordinator thread: {}", std::strerror(rc));
  }
  // Set only after a successful start. On failure, and for coordinators made by over, it stays
  // false and the destructor has no thread to join.
  c->joinable_ = true;
  return c;
}

std::shared_ptr<TranscriptionCoordinator> TranscriptionCoordinator::over(
    Sender<CoordinatorEvent> tx, std::shared_ptr<CoordinatorFlags> flags) {
  return std::shared_ptr<TranscriptionCoordinator>(
      new TranscriptionCoordinator(std::move(tx), std::move(flags)));
}

TranscriptionCoordinator::~TranscriptionCoordinator() {
  // Must come before the join: while this sender lives the loop keeps waiting, and the join would
  // never return.
  tx_ = Sender<CoordinatorEvent>();  // the last sender: the loop sees the channel close
  if (!joinable_) return;
  // A thread cannot join itself, so if the last reference is dropped on the coordinator thread it
  // is detached instead.
  if (pthread_equal(thread_, pthread_self()))
    pthread_detach(thread_);
  else
    pthread_join(thread_, nullptr);
}

void TranscriptionCoordinator::send_input(std::string_view binding_id, std::string_view source,
                                          bool is_pressed, bool push_to_talk) {
  // The views are copied into owned strings because the event may be read after the caller's text
  // is gone.
  if (!tx_.try_send(Input{std::string(binding_id), std::string(source), is_pressed, push_to_talk}))
    log::warn(kTarget, "Transcription coordinator channel closed");
}

}  // namespace vellumio::transcription_coordinator
