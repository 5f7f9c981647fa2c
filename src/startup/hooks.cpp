#include "startup/hooks.h"

namespace vellumio::startup {

StartupHooks default_startup_hooks() {
  StartupHooks hooks;
  // Filled by their owners as they land; empty slots skip their steps.
  return hooks;
}

StartupHooks& startup_hooks() {
  static StartupHooks hooks = default_startup_hooks();
  return hooks;
}

}  // namespace vellumio::startup
