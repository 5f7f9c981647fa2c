#include "startup/hooks.h"

#include "llm/summary_retry/summary_retry.h"

namespace vellumio::startup {

StartupHooks default_startup_hooks() {
  StartupHooks hooks;
  // Filled by their owners as they land; empty slots skip their steps.
  // Through the trigger, so that a pull finishing during start-up cannot start a second drain.
  hooks.drain_pending_summaries = [](app::App& app) { llm::trigger_pending_summary_drain(app); };
  return hooks;
}

StartupHooks& startup_hooks() {
  static StartupHooks hooks = default_startup_hooks();
  return hooks;
}

}  // namespace vellumio::startup
