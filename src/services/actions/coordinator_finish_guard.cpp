/*
 * The flag is cleared before the coordinator is told, so a repeated finish() sends nothing; the
 * weak reference keeps no coordinator alive and is locked only for the call.
 */
#include "actions/coordinator_finish_guard.h"

#include "app_handle/app.h"
#include "transcription_coordinator/coordinator.h"

namespace vellumio::actions {

CoordinatorFinishGuard CoordinatorFinishGuard::for_app(app::App& app) {
  auto coordinator = app.try_get<transcription_coordinator::TranscriptionCoordinator>();
  if (!coordinator) return {};
  return CoordinatorFinishGuard(coordinator);
}

void CoordinatorFinishGuard::finish() {
  if (!std::exchange(armed_, false)) return;
  if (auto c = coordinator_.lock()) c->notify_processing_finished();
}

}  // namespace vellumio::actions
